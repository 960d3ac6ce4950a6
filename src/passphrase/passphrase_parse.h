#pragma once
// Encryption and decryption of stored passwords through the key-management
// library "lib/tresor_link.so" of the install root and its per-user key store.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/install_facts.h"

namespace kavrin {

class PassphraseParse {
 public:
  static constexpr int PLAIN_TEXT_MAX_LEN = 32;
  static constexpr int CIPHER_HEAD = 80;
  static constexpr int CIPHER_MAX_LEN = PLAIN_TEXT_MAX_LEN + CIPHER_HEAD;

  // Loads <install_root>/lib/tresor_link.so; one that cannot be loaded
  // raises an OsError (a std::system_error).
  explicit PassphraseParse(std::filesystem::path install_root = get_current_path());
  // A key store still open is closed, so the working key does not outlive us.
  ~PassphraseParse();
  PassphraseParse(const PassphraseParse&) = delete;
  PassphraseParse& operator=(const PassphraseParse&) = delete;

  void initialize();
  void finalize();
  std::string encrypt_passphrase_method(const std::string& password);
  std::string decrypto_passphrase_method(const std::string& text);

 private:
  using InitializeFn = int (*)(const char*, const char*);
  using FinalizeFn = int (*)();
  using EncryptFn = int (*)(const unsigned char*, int32_t, unsigned char*, uint32_t*);
  using DecryptFn = int (*)(const unsigned char*, int32_t, unsigned char*, uint32_t*);

  struct DlClose {
    void operator()(void* handle) const;
  };
  std::filesystem::path root_;
  std::unique_ptr<void, DlClose> handle_;
  InitializeFn initialize_ = nullptr;
  FinalizeFn finalize_ = nullptr;
  EncryptFn encrypt_ = nullptr;
  DecryptFn decrypt_ = nullptr;
  bool open_ = false;
};

// Overwrites a secret held in a string and empties it; the bytes must not
// linger in memory that is given back.
void clear_secret(std::string& secret);

}  // namespace kavrin
