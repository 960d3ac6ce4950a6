/* Stand-in for the maker's key-management library. The scanner loads it by
 * path and calls these four functions; every one returns 0 on success or one
 * of the error codes below. */
#ifndef KAVRIN_TRESOR_LINK_H
#define KAVRIN_TRESOR_LINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TRESOR_OK = 0,
  TRESOR_ERR_ARGUMENT = 1,          /* null pointer or negative length */
  TRESOR_ERR_NOT_INITIALIZED = 2,   /* no working key: Initialize first */
  TRESOR_ERR_PLAIN_TOO_LONG = 3,    /* more than 32 bytes of password */
  TRESOR_ERR_STORE_INCOMPLETE = 4,  /* one store file exists, the other not */
  TRESOR_ERR_STORE_CREATE = 5,      /* a new store file could not be written */
  TRESOR_ERR_STORE_READ = 6,        /* an existing store file could not be read */
  TRESOR_ERR_STORE_NOT_FILE = 7,    /* a store path is not a regular file */
  TRESOR_ERR_STORE_SIZE = 8,        /* a store file has the wrong size */
  TRESOR_ERR_STORE_HEADER = 9,      /* a store file is not ours or is the wrong half */
  TRESOR_ERR_RANDOM = 10,           /* no random bytes to be had */
  TRESOR_ERR_CIPHER_ENGINE = 11,    /* the cipher implementation failed */
  TRESOR_ERR_CIPHER_VERSION = 12,   /* unknown cipher format */
  TRESOR_ERR_CIPHER_LENGTH = 13,    /* declared password length over 32 */
  TRESOR_ERR_CIPHER_TRUNCATED = 14, /* fewer bytes than the cipher declares */
  TRESOR_ERR_CIPHER_TRAILING = 15,  /* non-zero bytes after the cipher */
  TRESOR_ERR_CIPHER_AUTH = 16,      /* wrong key, or the cipher was altered */
  TRESOR_ERR_OUTPUT_TOO_SMALL = 17  /* the password does not fit the output */
};

/* Cipher layout: version (1), password length (1), nonce (12), tag (16),
 * encrypted password (length). */
enum { TRESOR_CIPHER_OVERHEAD = 30, TRESOR_PLAIN_MAX = 32 };

/* Prepares the working key from the two store files, creating both (0600,
 * never over an existing file) when neither exists yet. */
int Initialize(const char* store_file_1, const char* store_file_2);
/* Wipes the working key; harmless when none is prepared. */
int FinalizeEx(void);
/* Writes len + 30 bytes to out and, when out_len is not null, that count
 * to *out_len. */
int Encrypt(const unsigned char* plain, int32_t len, unsigned char* out, uint32_t* out_len);
/* Reads one cipher from the first in_len bytes of in (zero bytes may follow
 * it), writes the password to out, of capacity *out_len, NUL-terminated when
 * shorter, and its length to *out_len. */
int Decrypt(const unsigned char* in, int32_t in_len, unsigned char* out, uint32_t* out_len);

#ifdef __cplusplus
}
#endif

#endif
