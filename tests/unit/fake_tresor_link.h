/* What the scripted key-management library records and answers; shared by
 * the library and the tests that drive it. */
#ifndef KAVRIN_FAKE_TRESOR_LINK_H
#define KAVRIN_FAKE_TRESOR_LINK_H

#include <stdint.h>

struct FakeTresorState {
  int initialize_result, finalize_result, encrypt_result, decrypt_result;
  int initialize_calls, finalize_calls, encrypt_calls, decrypt_calls;
  char store1[4096], store2[4096];
  int32_t encrypt_len;
  int32_t decrypt_in_len;
  uint32_t decrypt_out_capacity;
  /* Written by Decrypt on success. */
  unsigned char plain[32];
  uint32_t plain_len;
};

#endif
