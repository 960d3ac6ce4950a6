// PassphraseParse over the real key-management library and over a scripted
// one, each installed into a private install root.
#include "passphrase/passphrase_parse.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "error/kavrin_error.h"
#include "fake_tresor_link.h"
#include "passphrase/base64.h"
#include "test_support.h"
#include "tresor_link.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;

// The message of the KavrinError that f raises, or a note that it raised none.
std::string kavrin_error_of(const std::function<void()>& f) {
  // Only KavrinError is turned into text; another exception type passes through and fails the
  // test. The text for no error differs from every expected message, so a missing error shows up
  // as a plain mismatch.
  try {
    f();
  } catch (const KavrinError& e) {
    return e.msg();
  }
  return "<no KavrinError>";
}

// Builds an install root with the two things PassphraseParse needs: lib/tresor_link.so, a link to
// the library under test, and a store folder. Each test gets a fresh root, so no working key
// carries over from one test to the next.
class InstallRoot : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root_ / "lib");
    fs::create_directory(store());
    // Sets the mode to exactly owner-only, whatever the umask left at creation.
    fs::permissions(store(), fs::perms::owner_all, fs::perm_options::replace);
    fs::create_symlink(library(), root_ / "lib" / "tresor_link.so");
  }

  // Called from SetUp and not from a constructor, so the override of a derived fixture is the one
  // that takes effect.
  virtual const char* library() const { return TRESOR_LINK_PATH; }
  fs::path store() const { return root_ / "store"; }
  // The half and the user id follow each other without a separator: half 1 for user id 1000 gives
  // store11000.file.
  fs::path store_file(int half) const {
    return store() / ("store" + std::to_string(half) + std::to_string(::getuid()) + ".file");
  }

  const test::ScratchDir scratch_{"kavrin_passphrase"};
  const fs::path root_ = scratch_.path();
};

using RealLibrary = InstallRoot;

// There is no initialize or finalize here because encrypt_passphrase_method opens and closes the
// store itself. Each call uses a new object, so encryption and decryption share nothing but the
// store files.
std::string encrypt(const fs::path& root, const std::string& password) {
  PassphraseParse parse(root);
  return parse.encrypt_passphrase_method(password);
}

// Decryption, unlike encryption, leaves opening and closing to the caller. If it throws, finalize
// is skipped and the destructor of parse closes the store.
std::string decrypt(const fs::path& root, const std::string& text) {
  PassphraseParse parse(root);
  parse.initialize();
  std::string plain = parse.decrypto_passphrase_method(text);
  parse.finalize();
  return plain;
}

TEST_F(RealLibrary, PasswordsUpToThirtyTwoCharactersRoundTrip) {
  for (const std::string password :
       {"a", "Pa55-word!", "0123456789012345678901234567890", "0123456789abcdef0123456789ABCDEF", "p@ss w0rd\t#"}) {
    SCOPED_TRACE(password);
    std::string text = encrypt(root_, password);
    // The whole buffer of the password's length plus 80 bytes is encoded.
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded);
    // For example, the 10 characters of "Pa55-word!" give 90 decoded bytes.
    EXPECT_EQ(decoded->size(), password.size() + 80);
    // Long enough not to turn up in the text by chance.
    if (password.size() >= 8) {
      EXPECT_EQ(text.find(password), std::string::npos);
      EXPECT_EQ(decoded->find(password), std::string::npos);
    }
    EXPECT_EQ(decrypt(root_, text), password);
  }
  std::string text32 = encrypt(root_, std::string(32, 'z'));
  // 32 + 80 = 112 bytes is the longest cipher there can be, and decryption refuses anything above
  // it.
  EXPECT_EQ(base64_decode(text32)->size(), 112u);
}

TEST_F(RealLibrary, CipherWithoutItsTrailingZerosStillDecrypts) {
  std::string text = encrypt(root_, "short");
  std::string cipher = *base64_decode(text);
  // The decoded buffer holds 5 + 80 = 85 bytes; the cut keeps the cipher for the five characters
  // of "short" and drops the zero filling behind it.
  cipher.resize(5 + TRESOR_CIPHER_OVERHEAD);  // the self-delimited cipher alone
  EXPECT_EQ(decrypt(root_, base64_encode(cipher)), "short");
}

TEST_F(RealLibrary, FirstUseCreatesThePerUserStoreAndSaysSo) {
  testing::internal::CaptureStderr();
  std::string text = encrypt(root_, "first");
  std::string first_output = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first_output, "Initializing the working key... Please wait.\n");
  EXPECT_TRUE(fs::is_regular_file(store_file(1)));
  EXPECT_TRUE(fs::is_regular_file(store_file(2)));

  testing::internal::CaptureStderr();
  EXPECT_EQ(decrypt(root_, text), "first");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(RealLibrary, ThirtyThreeCharactersAreRefusedAndTheStoreIsClosed) {
  // One object serves all the refusals below, so each also shows that the failure before it left
  // the object usable.
  PassphraseParse parse(root_);
  EXPECT_EQ(kavrin_error_of([&] { parse.encrypt_passphrase_method(std::string(33, 'x')); }),
            "The password must contain a maximum of 32 characters.");
  // 11 characters of three bytes each: within the characters the prompt
  // promises, but more bytes than decryption can return; told as such.
  const std::string bytes_message =
      "The password must take a maximum of 32 bytes in UTF-8; a character outside ASCII takes 2 to 4 bytes.";
  std::string wide;
  for (int i = 0; i < 11; ++i) wide += "\xe5\xaf\x86";
  EXPECT_EQ(kavrin_error_of([&] { parse.encrypt_passphrase_method(wide); }), bytes_message);
  // 33 characters are refused as characters, whatever their bytes.
  std::string many;
  // 33 characters of two bytes make 66 bytes and break both limits; the expected message shows
  // that the character count is checked first.
  for (int i = 0; i < 33; ++i) many += "\xc3\xa9";
  EXPECT_EQ(kavrin_error_of([&] { parse.encrypt_passphrase_method(many); }),
            "The password must contain a maximum of 32 characters.");
  // Closed after the failure: decryption without opening it finds no key.
  std::string text = encrypt(root_, "x");
  // The text comes from a separate object and is valid, so what fails here is the closed store of
  // parse and not the input.
  EXPECT_EQ(kavrin_error_of([&] { parse.decrypto_passphrase_method(text); }),
            "Failed to decrypt the password. Error code: [" + std::to_string(TRESOR_ERR_NOT_INITIALIZED) + "].");
}

TEST_F(RealLibrary, MissingStoreFolderStopsEncryptionAndDecryption) {
  std::string text = encrypt(root_, "secret");
  fs::remove_all(store());
  const std::string message = "The store folder does not exist.";
  EXPECT_EQ(kavrin_error_of([&] { encrypt(root_, "secret"); }), message);
  EXPECT_EQ(kavrin_error_of([&] { decrypt(root_, text); }), message);
  // Neither refused call may put the folder back.
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(RealLibrary, MalformedTextIsAFormatError) {
  // The cipher of "secret" has 86 bytes, which makes 116 base64 characters. The cases that replace
  // one character keep that length, so they fail for the character alone, while dropping the first
  // leaves 115.
  std::string good = encrypt(root_, "secret");
  // Valid base64, but one byte more than the longest cipher, so only the size limit can refuse it.
  std::string too_long = base64_encode(std::string(113, '\0'));
  struct Case {
    const char* what;
    std::string text;
  };
  // In "YR==" the R stands for the bits 010001: the first two complete the byte and the last four,
  // 0001, should be zero. A lenient decoder would drop them and accept the text.
  const std::vector<Case> cases = {
      {"character outside the alphabet", "*" + good.substr(1)},
      {"blank inside", good.substr(0, 8) + " " + good.substr(9)},
      {"length not a multiple of four", good.substr(1)},
      {"padding in the middle", "AA==" + good},
      {"too much padding", "A==="},
      {"padding over non-zero bits", "YR=="},
      {"decodes to more than 112 bytes", too_long},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kavrin_error_of([&] { decrypt(root_, c.text); }), "Incorrect password encryption format") << c.what;
}

TEST_F(RealLibrary, AlteredTextOrAnotherStoreFailsDecryption) {
  std::string text = encrypt(root_, "secret");
  std::string cipher = *base64_decode(text);
  // Flipping one bit keeps the length and the encoding valid, so the text passes the format checks
  // and fails in the library's authentication.
  cipher[20] = static_cast<char>(cipher[20] ^ 0x01);
  const std::string auth_failure =
      "Failed to decrypt the password. Error code: [" + std::to_string(TRESOR_ERR_CIPHER_AUTH) + "].";
  EXPECT_EQ(kavrin_error_of([&] { decrypt(root_, base64_encode(cipher)); }), auth_failure);

  // A new store has a new working key.
  fs::remove(store_file(1));
  // With both halves gone, the next initialize creates a new pair. The unaltered text then fails
  // with the same code as the altered one.
  fs::remove(store_file(2));
  EXPECT_EQ(kavrin_error_of([&] { decrypt(root_, text); }), auth_failure);
}

TEST_F(RealLibrary, DamagedStoreFailsRegistration) {
  // Run only to have the store files created; the returned text is not needed.
  encrypt(root_, "secret");
  // The damage is noticed when the store is opened, so initialize raises the error before any
  // decryption.
  fs::resize_file(store_file(2), 3);
  PassphraseParse parse(root_);
  EXPECT_EQ(kavrin_error_of([&] { parse.initialize(); }),
            "Failed to register the working key. Error code: " + std::to_string(TRESOR_ERR_STORE_SIZE) + ".");
}

TEST_F(RealLibrary, LibraryThatCannotBeLoadedIsAnOperatingSystemError) {
  // Removes the link and not the library it points to. It must also be gone before the write
  // below, which would otherwise go through the link into the real library.
  fs::remove(root_ / "lib" / "tresor_link.so");
  try {
    PassphraseParse parse(root_);
    ADD_FAILURE() << "loaded a missing library";
  } catch (const KavrinError&) {
    ADD_FAILURE() << "a missing library is not a user error";
  } catch (const std::system_error& e) {
    // The code is the system's own error number for a missing file, so callers can tell the cause
    // without reading the message.
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  test::write_file(root_ / "lib" / "tresor_link.so", "not a library");
  EXPECT_THROW(PassphraseParse parse(root_), std::system_error);
}

// ---- the scripted library ----

class ScriptedLibrary : public InstallRoot {
 protected:
  void SetUp() override {
    // Has to run first: it creates the root and the link to the scripted library.
    InstallRoot::SetUp();
    // Held open so that PassphraseParse finds this same loaded copy.
    handle_ = dlopen(FAKE_TRESOR_LINK_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    // The loader knows a library by its device and inode, so opening it through the link in the
    // root yields this same copy. The state read here is therefore the one that the calls under
    // test change.
    auto state = reinterpret_cast<FakeTresorState* (*)()>(dlsym(handle_, "fake_tresor_state"));
    ASSERT_NE(state, nullptr);
    fake_ = state();
    *fake_ = FakeTresorState{};
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when the handle may still be null. After
    // the close, fake_ may no longer be used, as it points into the library.
    if (handle_) dlclose(handle_);
  }
  const char* library() const override { return FAKE_TRESOR_LINK_PATH; }

  void* handle_ = nullptr;
  FakeTresorState* fake_ = nullptr;
};

TEST_F(ScriptedLibrary, ThirtyThreeCharactersNeverReachTheLibrary) {
  EXPECT_EQ(kavrin_error_of([&] { encrypt(root_, std::string(33, 'x')); }),
            "The password must contain a maximum of 32 characters.");
  EXPECT_EQ(fake_->encrypt_calls, 0);
  // The store is opened before the length is checked, so even a refused password costs one open
  // and needs its matching close.
  EXPECT_EQ(fake_->initialize_calls, 1);
  EXPECT_EQ(fake_->finalize_calls, 1);
}

TEST_F(ScriptedLibrary, CallsCarryTheContractedArguments) {
  std::string text = encrypt(root_, std::string(32, 'p'));
  // The length passed is that of the password alone, with no terminator counted.
  EXPECT_EQ(fake_->encrypt_len, 32);
  EXPECT_EQ(text, base64_encode(std::string(112, 'A')));  // the fake fills all 112 bytes
  EXPECT_EQ(fs::path(fake_->store1), store_file(1));
  EXPECT_EQ(fs::path(fake_->store2), store_file(2));

  // memcpy with an explicit length, because a string copy would stop at the zero byte and lose
  // "cd".
  std::memcpy(fake_->plain, "ab\0cd", 5);
  fake_->plain_len = 5;
  EXPECT_EQ(decrypt(root_, text), "ab");  // the password ends at its first zero byte
  EXPECT_EQ(fake_->decrypt_in_len, 112);
  EXPECT_EQ(fake_->decrypt_out_capacity, 32u);

  // The output capacity is exactly 32, which leaves no room for a terminator, so the result must
  // be bounded by length and not by a search for zero.
  std::memset(fake_->plain, 'q', 32);  // no terminator at all: all 32 bytes
  fake_->plain_len = 32;
  EXPECT_EQ(decrypt(root_, text), std::string(32, 'q'));
}

TEST_F(ScriptedLibrary, LibraryErrorCodesReachTheMessages) {
  struct Case {
    const char* what;
    // Points to the field of the fake that the case sets, so one loop can make a different library
    // call fail each time.
    int FakeTresorState::*result;
    std::function<void()> call;
    std::string message;
  };
  // 90 bytes is within the 112 allowed, so the text passes the format checks and the decrypt call
  // is reached.
  const std::string text = base64_encode(std::string(90, 'c'));
  const std::vector<Case> cases = {
      {"registration", &FakeTresorState::initialize_result, [&] { encrypt(root_, "pw"); },
       "Failed to register the working key. Error code: 7."},
      {"encryption", &FakeTresorState::encrypt_result, [&] { encrypt(root_, "pw"); },
       "Failed to encrypt the password. Error code: [7]."},
      {"release", &FakeTresorState::finalize_result, [&] { encrypt(root_, "pw"); },
       "Failed to destroy the space. Error code: 7."},
      {"decryption", &FakeTresorState::decrypt_result, [&] { decrypt(root_, text); },
       "Failed to decrypt the password. Error code: [7]."},
  };
  for (const auto& c : cases) {
    *fake_ = FakeTresorState{};
    // The state was reset just before, so one library call fails per case. In the release case the
    // encryption has succeeded, and the failing close is still reported.
    fake_->*c.result = 7;
    EXPECT_EQ(kavrin_error_of(c.call), c.message) << c.what;
  }
}

TEST_F(ScriptedLibrary, StoreIsClosedAfterAFailedEncryption) {
  // Two different codes, 3 and 9, show which of the failures reaches the caller.
  fake_->encrypt_result = 3;
  fake_->finalize_result = 9;  // a failing release does not hide the first failure
  EXPECT_EQ(kavrin_error_of([&] { encrypt(root_, "pw"); }), "Failed to encrypt the password. Error code: [3].");
  EXPECT_EQ(fake_->finalize_calls, 1);
}

TEST_F(ScriptedLibrary, AnOpenStoreIsClosedWhenTheObjectGoes) {
  {
    PassphraseParse parse(root_);
    parse.initialize();
  }
  // The counter is not reset between the blocks, so the expected values are running totals.
  EXPECT_EQ(fake_->finalize_calls, 1);
  {
    PassphraseParse parse(root_);
    parse.initialize();
    parse.finalize();
  }
  EXPECT_EQ(fake_->finalize_calls, 2);  // not released a second time
  { PassphraseParse parse(root_); }
  EXPECT_EQ(fake_->finalize_calls, 2);  // never opened
}

TEST(ClearSecret, OverwritesTheWholeBuffer) {
  // 40 characters do not fit the buffer inside the string object, so the text lies in an
  // allocation of its own.
  std::string secret(40, 's');
  // Taken before the string shrinks; shrinking and clearing keep the allocation, so the pointer
  // still leads to the old bytes.
  const char* data = secret.data();
  secret.resize(10);  // the tail past the size still holds the old bytes
  clear_secret(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.data(), data);  // the same buffer, now zeros
  // Runs over all 40 bytes and not just the 10 that counted at the time of the call, since the
  // other 30 still held the secret.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(data[i], '\0') << i;
}

}  // namespace
}  // namespace kavrin
