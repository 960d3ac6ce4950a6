// The working key is 32 random bytes that exist only as the XOR of the two
// store files, so neither file alone gives it away; passwords are sealed
// with AES-256-GCM under a fresh nonce each time.
#include "tresor_link.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>

#define TRESOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace kavrin::tresor {
namespace {

constexpr std::size_t KEY_LEN = 32;
constexpr std::size_t NONCE_LEN = 12;
constexpr std::size_t TAG_LEN = 16;
constexpr std::size_t HEAD_LEN = 2;  // version, password length
constexpr std::size_t PLAIN_MAX = TRESOR_PLAIN_MAX;
constexpr std::size_t OVERHEAD = TRESOR_CIPHER_OVERHEAD;
static_assert(OVERHEAD == HEAD_LEN + NONCE_LEN + TAG_LEN);
// The caller sizes its buffer at password length + 80.
static_assert(OVERHEAD <= 80);
constexpr unsigned char CIPHER_VERSION = 1;

// A store file: "TRESOR", format version, which half ('1' or '2'), share.
constexpr unsigned char STORE_MAGIC[] = {'T', 'R', 'E', 'S', 'O', 'R', 1};
constexpr std::size_t STORE_HEAD_LEN = sizeof STORE_MAGIC + 1;
constexpr std::size_t STORE_LEN = STORE_HEAD_LEN + KEY_LEN;

// Bytes that must not outlive their use.
template <std::size_t N>
struct Secret {
  unsigned char bytes[N] = {};
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { OPENSSL_cleanse(bytes, N); }
};

struct State {
  std::mutex mutex;
  bool ready = false;
  Secret<KEY_LEN> key;

  void clear() {
    OPENSSL_cleanse(key.bytes, KEY_LEN);
    ready = false;
  }
};

// Destroyed (and so wiped) when the library is unloaded.
State& state() {
  static State s;
  return s;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing is where a delayed write error shows.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// AES-256-GCM keyed and given its nonce, with the cipher head as associated
// data: a changed version or length then fails the tag. enc: 1 to seal,
// 0 to open. A null context on failure.
Ctx start_gcm(int enc, const unsigned char* key, const unsigned char* nonce, const unsigned char* head) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  bool ok = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) == 1 &&
            EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, nonce, enc) == 1 &&
            EVP_CipherUpdate(ctx.get(), nullptr, &n, head, HEAD_LEN) == 1;
  if (!ok) ctx.reset();
  return ctx;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to size bytes; the count read, or -1.
ssize_t read_full(int fd, unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool exists(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 || errno != ENOENT;
}

int read_share(const char* path, char half, unsigned char* share) {
  // O_NONBLOCK: a FIFO planted in the store must not hang the caller.
  Fd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return TRESOR_ERR_STORE_READ;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return TRESOR_ERR_STORE_READ;
  if (!S_ISREG(st.st_mode)) return TRESOR_ERR_STORE_NOT_FILE;
  if (st.st_size != static_cast<off_t>(STORE_LEN)) return TRESOR_ERR_STORE_SIZE;
  // One byte more than expected tells a file that grew since fstat.
  Secret<STORE_LEN + 1> content;
  ssize_t got = read_full(fd.get(), content.bytes, sizeof content.bytes);
  if (got < 0) return TRESOR_ERR_STORE_READ;
  if (got != static_cast<ssize_t>(STORE_LEN)) return TRESOR_ERR_STORE_SIZE;
  if (std::memcmp(content.bytes, STORE_MAGIC, sizeof STORE_MAGIC) != 0 ||
      content.bytes[sizeof STORE_MAGIC] != static_cast<unsigned char>(half))
    return TRESOR_ERR_STORE_HEADER;
  std::memcpy(share, content.bytes + STORE_HEAD_LEN, KEY_LEN);
  return TRESOR_OK;
}

int create_share(const char* path, char half, const unsigned char* share) {
  Fd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return TRESOR_ERR_STORE_CREATE;
  Secret<STORE_LEN> content;
  std::memcpy(content.bytes, STORE_MAGIC, sizeof STORE_MAGIC);
  content.bytes[sizeof STORE_MAGIC] = static_cast<unsigned char>(half);
  std::memcpy(content.bytes + STORE_HEAD_LEN, share, KEY_LEN);
  bool ok = write_all(fd.get(), content.bytes, STORE_LEN) && ::fsync(fd.get()) == 0;
  ok = fd.close() && ok;
  if (!ok) {
    ::unlink(path);
    return TRESOR_ERR_STORE_CREATE;
  }
  return TRESOR_OK;
}

// A first use makes both halves; the second file is written first so that
// an existing first file always has its partner.
int create_store(const char* path1, const char* path2, unsigned char* share1, unsigned char* share2) {
  if (RAND_priv_bytes(share1, KEY_LEN) != 1 || RAND_priv_bytes(share2, KEY_LEN) != 1) return TRESOR_ERR_RANDOM;
  int code = create_share(path2, '2', share2);
  if (code != TRESOR_OK) return code;
  code = create_share(path1, '1', share1);
  if (code != TRESOR_OK) ::unlink(path2);
  return code;
}

int initialize(const char* path1, const char* path2) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.clear();
  if (path1 == nullptr || path2 == nullptr) return TRESOR_ERR_ARGUMENT;
  Secret<KEY_LEN> share1;
  Secret<KEY_LEN> share2;
  bool have1 = exists(path1);
  bool have2 = exists(path2);
  int code = TRESOR_OK;
  if (!have1 && !have2)
    code = create_store(path1, path2, share1.bytes, share2.bytes);
  else if (have1 != have2)
    code = TRESOR_ERR_STORE_INCOMPLETE;
  else if ((code = read_share(path1, '1', share1.bytes)) == TRESOR_OK)
    code = read_share(path2, '2', share2.bytes);
  if (code != TRESOR_OK) return code;
  for (std::size_t i = 0; i < KEY_LEN; ++i) s.key.bytes[i] = share1.bytes[i] ^ share2.bytes[i];
  s.ready = true;
  return TRESOR_OK;
}

int finalize() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.clear();
  return TRESOR_OK;
}

int encrypt(const unsigned char* plain, int32_t len, unsigned char* out, uint32_t* out_len) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.ready) return TRESOR_ERR_NOT_INITIALIZED;
  if (out == nullptr || len < 0 || (plain == nullptr && len > 0)) return TRESOR_ERR_ARGUMENT;
  if (static_cast<std::size_t>(len) > PLAIN_MAX) return TRESOR_ERR_PLAIN_TOO_LONG;
  const auto size = static_cast<std::size_t>(len);

  unsigned char cipher[OVERHEAD + PLAIN_MAX] = {};
  unsigned char* nonce = cipher + HEAD_LEN;
  unsigned char* tag = nonce + NONCE_LEN;
  unsigned char* body = tag + TAG_LEN;
  cipher[0] = CIPHER_VERSION;
  cipher[1] = static_cast<unsigned char>(size);
  if (RAND_bytes(nonce, NONCE_LEN) != 1) return TRESOR_ERR_RANDOM;

  Ctx ctx = start_gcm(1, s.key.bytes, nonce, cipher);
  int n = 0;
  bool ok = ctx && (size == 0 || EVP_EncryptUpdate(ctx.get(), body, &n, plain, len) == 1) &&
            EVP_EncryptFinal_ex(ctx.get(), body + size, &n) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN, tag) == 1;
  if (!ok) return TRESOR_ERR_CIPHER_ENGINE;
  std::memcpy(out, cipher, OVERHEAD + size);
  if (out_len != nullptr) *out_len = static_cast<uint32_t>(OVERHEAD + size);
  return TRESOR_OK;
}

int decrypt(const unsigned char* in, int32_t in_len, unsigned char* out, uint32_t* out_len) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.ready) return TRESOR_ERR_NOT_INITIALIZED;
  if (in == nullptr || out == nullptr || out_len == nullptr || in_len < 0) return TRESOR_ERR_ARGUMENT;
  const auto available = static_cast<std::size_t>(in_len);
  if (available < HEAD_LEN) return TRESOR_ERR_CIPHER_TRUNCATED;
  if (in[0] != CIPHER_VERSION) return TRESOR_ERR_CIPHER_VERSION;
  const std::size_t size = in[1];
  if (size > PLAIN_MAX) return TRESOR_ERR_CIPHER_LENGTH;
  if (available < OVERHEAD + size) return TRESOR_ERR_CIPHER_TRUNCATED;
  for (std::size_t i = OVERHEAD + size; i < available; ++i)
    if (in[i] != 0) return TRESOR_ERR_CIPHER_TRAILING;
  const std::size_t capacity = *out_len;
  if (size > capacity) return TRESOR_ERR_OUTPUT_TOO_SMALL;

  const unsigned char* nonce = in + HEAD_LEN;
  const unsigned char* tag = nonce + NONCE_LEN;
  const unsigned char* body = tag + TAG_LEN;
  // GCM's tag is checked only at the end, so the password is assembled
  // aside and reaches the caller only once it is known to be genuine.
  Secret<PLAIN_MAX> plain;
  unsigned char tag_copy[TAG_LEN];
  std::memcpy(tag_copy, tag, TAG_LEN);
  Ctx ctx = start_gcm(0, s.key.bytes, nonce, in);
  int n = 0;
  bool ready = ctx && (size == 0 || EVP_DecryptUpdate(ctx.get(), plain.bytes, &n, body, static_cast<int>(size)) == 1) &&
               EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag_copy) == 1;
  if (!ready) return TRESOR_ERR_CIPHER_ENGINE;
  if (EVP_DecryptFinal_ex(ctx.get(), plain.bytes + size, &n) != 1) return TRESOR_ERR_CIPHER_AUTH;
  std::memcpy(out, plain.bytes, size);
  if (size < capacity) out[size] = 0;
  *out_len = static_cast<uint32_t>(size);
  return TRESOR_OK;
}

}  // namespace
}  // namespace kavrin::tresor

TRESOR_EXPORT int Initialize(const char* store_file_1, const char* store_file_2) {
  return kavrin::tresor::initialize(store_file_1, store_file_2);
}

TRESOR_EXPORT int FinalizeEx(void) { return kavrin::tresor::finalize(); }

TRESOR_EXPORT int Encrypt(const unsigned char* plain, int32_t len, unsigned char* out, uint32_t* out_len) {
  return kavrin::tresor::encrypt(plain, len, out, out_len);
}

TRESOR_EXPORT int Decrypt(const unsigned char* in, int32_t in_len, unsigned char* out, uint32_t* out_len) {
  return kavrin::tresor::decrypt(in, in_len, out, out_len);
}
