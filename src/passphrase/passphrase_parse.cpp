/*
 * Encrypts and decrypts passwords through four functions of a library loaded at run time, with
 * Base64 as the text form of the cipher bytes. Encryption opens and closes the key store itself.
 * Decryption uses the store as it finds it, so initialize() must come before it and finalize()
 * after the last one; an encryption in between ends that session. The open_ flag tells the
 * destructor whether the store still has to be closed.
 */
#include "passphrase/passphrase_parse.h"

#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "error/kavrin_error.h"
#include "error/os_error.h"
#include "log/logger_generator.h"
#include "passphrase/base64.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// The buffer must keep its size: growing the vector would free the old block unwiped.
struct WipedBuffer {
  explicit WipedBuffer(std::size_t size) : bytes(size, 0) {}
  ~WipedBuffer() { explicit_bzero(bytes.data(), bytes.size()); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  std::vector<unsigned char> bytes;
};

}  // namespace

void clear_secret(std::string& secret) {
  // The whole capacity: a string that shrank keeps old bytes past its end.
  secret.resize(secret.capacity());
  // Unlike a memset right before clear(), explicit_bzero is not optimized away.
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

void PassphraseParse::DlClose::operator()(void* handle) const {
  if (handle) dlclose(handle);
}

PassphraseParse::PassphraseParse(fs::path install_root) : root_(std::move(install_root)) {
  fs::path library = root_ / "lib" / "tresor_link.so";
  std::error_code ec;
  if (!fs::exists(library, ec)) throw OsError(ENOENT, library.string());
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // names as common as Encrypt out of other libraries' symbol lookup.
  handle_.reset(dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle_) throw OsError(ELIBBAD, library.string());
  initialize_ = reinterpret_cast<InitializeFn>(dlsym(handle_.get(), "Initialize"));
  finalize_ = reinterpret_cast<FinalizeFn>(dlsym(handle_.get(), "FinalizeEx"));
  encrypt_ = reinterpret_cast<EncryptFn>(dlsym(handle_.get(), "Encrypt"));
  decrypt_ = reinterpret_cast<DecryptFn>(dlsym(handle_.get(), "Decrypt"));
  if (!initialize_ || !finalize_ || !encrypt_ || !decrypt_) throw OsError(ELIBBAD, library.string());
}

// The library handle is released after this body, so finalize_ still points into loaded code.
PassphraseParse::~PassphraseParse() {
  if (open_) finalize_();
}

void PassphraseParse::initialize() {
  fs::path store = root_ / "store";
  std::error_code ec;
  if (!fs::is_directory(store, ec)) throw KavrinError("The store folder does not exist.");
  std::string uid = std::to_string(getuid());
  // For user id 1000 the pair is store11000.file and store21000.file.
  fs::path store1 = store / ("store1" + uid + ".file");
  fs::path store2 = store / ("store2" + uid + ".file");
  if (!fs::exists(fs::symlink_status(store1, ec)))
    LoggerGenerator::info("Initializing the working key... Please wait.", LoggerGenerator::BOTH, true);
  int code = initialize_(store1.c_str(), store2.c_str());
  if (code != 0) throw KavrinError("Failed to register the working key. Error code: " + std::to_string(code) + ".");
  open_ = true;
}

void PassphraseParse::finalize() {
  // Cleared first, so that a failure thrown below does not make the destructor close the store
  // again.
  open_ = false;
  int code = finalize_();
  if (code != 0) throw KavrinError("Failed to destroy the space. Error code: " + std::to_string(code) + ".");
}

std::string PassphraseParse::encrypt_passphrase_method(const std::string& password) {
  initialize();
  std::string result;
  try {
    // The prompt promises characters; decryption gives back at most 32 bytes,
    // so a longer password in bytes could never be read again.
    std::size_t characters = 0;
    // Counts the bytes that do not continue a UTF-8 character. Twenty "é" are 20 characters but 40
    // bytes, so they pass this limit and fail the next.
    for (const char c : password) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    if (characters > static_cast<std::size_t>(PLAIN_TEXT_MAX_LEN))
      throw KavrinError("The password must contain a maximum of 32 characters.");
    if (password.size() > static_cast<std::size_t>(PLAIN_TEXT_MAX_LEN))
      throw KavrinError(
          "The password must take a maximum of 32 bytes in UTF-8; a character outside ASCII takes 2 to 4 bytes.");
    WipedBuffer cipher(password.size() + CIPHER_HEAD);
    uint32_t out_len = static_cast<uint32_t>(cipher.bytes.size());
    int code = encrypt_(reinterpret_cast<const unsigned char*>(password.data()), static_cast<int32_t>(password.size()),
                        cipher.bytes.data(), &out_len);
    if (code != 0) throw KavrinError("Failed to encrypt the password. Error code: [" + std::to_string(code) + "].");
    // The whole buffer is encoded, not just out_len bytes: an 8-byte password gives 88 bytes and
    // so 120 characters, with zeros behind the part the library wrote.
    result = base64_encode(std::string_view(reinterpret_cast<const char*>(cipher.bytes.data()), cipher.bytes.size()));
  } catch (...) {
    // The store is closed in every case; the first failure is the one to report.
    try {
      finalize();
    } catch (const KavrinError&) {
    }
    throw;
  }
  // This call is outside the try, so a failed close is reported and the result withheld.
  finalize();
  return result;
}

std::string PassphraseParse::decrypto_passphrase_method(const std::string& text) {
  auto decoded = base64_decode(text);
  if (!decoded) throw KavrinError("Incorrect password encryption format");
  // Anything longer would overrun the fixed buffer in the memcpy below.
  if (decoded->size() > static_cast<std::size_t>(CIPHER_MAX_LEN)) {
    clear_secret(*decoded);
    throw KavrinError("Incorrect password encryption format");
  }
  // A shorter cipher is filled up with zeros, because all 112 bytes go to the library, which
  // accepts zeros after the sealed part.
  WipedBuffer cipher(CIPHER_MAX_LEN);
  std::memcpy(cipher.bytes.data(), decoded->data(), decoded->size());
  clear_secret(*decoded);
  WipedBuffer plain(PLAIN_TEXT_MAX_LEN);
  uint32_t plain_len = PLAIN_TEXT_MAX_LEN;
  int code = decrypt_(cipher.bytes.data(), CIPHER_MAX_LEN, plain.bytes.data(), &plain_len);
  if (code != 0) throw KavrinError("Failed to decrypt the password. Error code: [" + std::to_string(code) + "].");
  // The length comes from the first zero byte, not from plain_len. The bound matters because a
  // 32-byte password fills the buffer and leaves no zero. The returned copy is plain text that is
  // no longer wiped here.
  std::size_t length = 0;
  while (length < plain.bytes.size() && plain.bytes[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(plain.bytes.data()), length);
}

}  // namespace kavrin
