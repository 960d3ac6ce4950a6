// The stand-in key-management library through its four exported entries,
// loaded by path as the scanner loads it.
#include "tresor_link.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Runs a shared library through a full key-store life: open a store of two files, encrypt,
// decrypt, release. The library is loaded once per process, so its open-store state outlives a
// single test; the fixture gives each test its own scratch folder and releases the library
// afterwards. Tests open a store first, then pass passwords through helpers that size the buffers
// and pre-fill the output with the marker below, so a stray write shows up. Besides round trips,
// they pin down which error code each kind of bad cipher, store or argument yields, and that
// refused calls leave the output alone.
constexpr unsigned char UNTOUCHED = 0xAA;

// Entry points found at run time. dlsym yields untyped addresses, so the compiler cannot check
// these signatures against the library: a change there has to be repeated here by hand.
struct Library {
  void* handle = nullptr;
  int (*initialize)(const char*, const char*) = nullptr;
  int (*finalize)() = nullptr;
  int (*encrypt)(const unsigned char*, int32_t, unsigned char*, uint32_t*) = nullptr;
  // The last argument works both ways: the output's capacity going in, the password's length
  // coming out.
  int (*decrypt)(const unsigned char*, int32_t, unsigned char*, uint32_t*) = nullptr;
};

// Loads on first use and keeps the result for the whole process; the handle is not closed. After a
// failed load every pointer stays null, which SetUp checks before a test uses them.
const Library& lib() {
  static const Library l = [] {
    Library l;
    // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails the
    // load instead of a later call. RTLD_LOCAL keeps its names out of the global scope, leaving
    // dlsym as the way in.
    l.handle = dlopen(TRESOR_LINK_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!l.handle) return l;
    l.initialize = reinterpret_cast<decltype(l.initialize)>(dlsym(l.handle, "Initialize"));
    l.finalize = reinterpret_cast<decltype(l.finalize)>(dlsym(l.handle, "FinalizeEx"));
    l.encrypt = reinterpret_cast<decltype(l.encrypt)>(dlsym(l.handle, "Encrypt"));
    l.decrypt = reinterpret_cast<decltype(l.decrypt)>(dlsym(l.handle, "Decrypt"));
    return l;
  }();
  return l;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

class TresorLink : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(lib().handle, nullptr) << dlerror();
    ASSERT_TRUE(lib().initialize && lib().finalize && lib().encrypt && lib().decrypt);
    store_ = make_store("store");
  }

  // The key would otherwise stay loaded for the next test in this process. Tests that have already
  // released it are fine, as a second release also returns TRESOR_OK.
  void TearDown() override { lib().finalize(); }

  // Sets the mode to 0700 explicitly, because the mode create_directory gives depends on the
  // process umask.
  fs::path make_store(const std::string& name) const {
    fs::path store = root_ / name;
    fs::create_directory(store);
    fs::permissions(store, fs::perms::owner_all, fs::perm_options::replace);
    return store;
  }

  // Serves for both creating and reopening: in an empty folder the library makes the two files,
  // and later calls with the same folder load the same key from them.
  static int open_store(const fs::path& store) {
    return lib().initialize((store / "store11000.file").c_str(), (store / "store21000.file").c_str());
  }

  // A cipher in a zero-filled buffer of the password's length plus 80, as
  // the scanner provides it.
  static Bytes encrypt(const Bytes& plain, int* code, uint32_t* written = nullptr) {
    Bytes out(plain.size() + 80, 0);
    // Starts at 0 and encryption still succeeds, so this is purely an output and not a capacity.
    // The library cannot learn the buffer's size from it; the 80 spare bytes must cover the
    // overhead.
    uint32_t out_len = 0;
    *code = lib().encrypt(plain.data(), static_cast<int32_t>(plain.size()), out.data(), &out_len);
    if (written) *written = out_len;
    return out;
  }

  // Uses EXPECT because a fatal ASSERT can only return from a void function. After a failure the
  // caller therefore continues with whatever the buffer holds.
  static Bytes encrypt_ok(const Bytes& plain) {
    int code = -1;
    Bytes cipher = encrypt(plain, &code);
    EXPECT_EQ(code, TRESOR_OK);
    return cipher;
  }

  // Decrypts into a 32-byte output pre-filled with a marker; *out_len is the
  // length written.
  static int decrypt(const Bytes& cipher, Bytes* out, uint32_t* out_len, uint32_t capacity = 32) {
    // Refilled on each call, so a reused vector cannot carry bytes from an earlier decryption into
    // the next check.
    out->assign(capacity, UNTOUCHED);
    *out_len = capacity;
    return lib().decrypt(cipher.data(), static_cast<int32_t>(cipher.size()), out->data(), out_len);
  }

  // Must stay declared before root_, which is initialized from its path; members are built in
  // declaration order.
  const test::ScratchDir scratch_{"kavrin_tresor"};
  const fs::path root_ = scratch_.path();
  fs::path store_;
};

TEST_F(TresorLink, ExportsExactlyTheFourEntries) {
  std::string command = std::string("nm -D --defined-only ") + TRESOR_LINK_PATH;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The symbol is the last column: "0000000000001139 T Encrypt" gives "Encrypt". A line without
    // a space is taken whole.
    auto space = text.rfind(' ');
    names.insert(text.substr(space == std::string::npos ? 0 : space + 1));
  }
  // A non-zero status means nm itself failed, which would otherwise look like a wrong export list.
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"Decrypt", "Encrypt", "FinalizeEx", "Initialize"}));
}

TEST_F(TresorLink, RoundTripsEveryPasswordLength) {
  ASSERT_EQ(open_store(store_), TRESOR_OK);
  // Grows by one byte at the end of each pass, so its size equals n at the top of the loop. The
  // first pass covers the empty password, where data() may be null with length 0.
  Bytes plain;
  for (int n = 0; n <= 32; ++n) {
    SCOPED_TRACE(testing::Message() << "length " << n);
    int code = -1;
    uint32_t written = 0;
    Bytes cipher = encrypt(plain, &code, &written);
    ASSERT_EQ(code, TRESOR_OK);
    ASSERT_EQ(written, plain.size() + TRESOR_CIPHER_OVERHEAD);
    ASSERT_LE(written, plain.size() + 80);
    // Nothing past the cipher is written: the rest is the caller's zeros.
    for (std::size_t i = written; i < cipher.size(); ++i) ASSERT_EQ(cipher[i], 0) << i;

    // As the scanner decrypts it: the buffer padded with zeros to 112 bytes.
    Bytes padded = cipher;
    padded.resize(112, 0);
    // Also the bare cipher, and the caller's own len + 80 buffer.
    Bytes bare(cipher.begin(), cipher.begin() + written);
    for (const Bytes* input : {&padded, &bare, &cipher}) {
      Bytes out;
      uint32_t out_len = 0;
      ASSERT_EQ(decrypt(*input, &out, &out_len), TRESOR_OK);
      ASSERT_EQ(out_len, plain.size());
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
      // With 32 bytes the output is full, and index 32 would lie outside the vector.
      if (n < 32) {
        EXPECT_EQ(out[plain.size()], 0);
      }
      for (std::size_t i = plain.size() + 1; i < out.size(); ++i) EXPECT_EQ(out[i], UNTOUCHED);
    }
    // Every byte value but zero, UTF-8 lead and trail bytes among them.
    plain.push_back(static_cast<unsigned char>(1 + (n * 97) % 255));
  }
}

TEST_F(TresorLink, ExactlyThirtyTwoBytesFillTheOutputWithoutTerminator) {
  ASSERT_EQ(open_store(store_), TRESOR_OK);
  Bytes plain = bytes_of("0123456789abcdef0123456789ABCDEF");
  Bytes cipher = encrypt_ok(plain);
  // A heap buffer of exactly 32: a terminator written past it is caught.
  Bytes out(32, UNTOUCHED);
  uint32_t out_len = 32;
  ASSERT_EQ(lib().decrypt(cipher.data(), static_cast<int32_t>(cipher.size()), out.data(), &out_len), TRESOR_OK);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(out_len, 32u);
}

TEST_F(TresorLink, EachEncryptionUsesAFreshNonce) {
  ASSERT_EQ(open_store(store_), TRESOR_OK);
  Bytes plain = bytes_of("same password");
  Bytes first = encrypt_ok(plain);
  Bytes second = encrypt_ok(plain);
  EXPECT_NE(first, second);
  // The password itself does not show through.
  std::string text(first.begin(), first.end());
  // The string is built from the whole buffer by range, so the search does not stop at a zero byte
  // inside the cipher.
  EXPECT_EQ(text.find("same password"), std::string::npos);
}

TEST_F(TresorLink, AlteredCiphersAreRejected) {
  ASSERT_EQ(open_store(store_), TRESOR_OK);
  Bytes plain = bytes_of("s3cret-pass");
  Bytes cipher = encrypt_ok(plain);
  const std::size_t length = plain.size() + TRESOR_CIPHER_OVERHEAD;

  // Every single bit of the cipher matters.
  for (std::size_t i = 0; i < length; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes altered = cipher;
      altered[i] ^= static_cast<unsigned char>(1u << bit);
      Bytes out;
      uint32_t out_len = 0;
      int code = decrypt(altered, &out, &out_len);
      // Only "not OK" is required, since the check that trips depends on the bit. The length byte
      // is 11 here: flipping bit 5 gives 43, over the limit, while flipping bit 0 gives 10, still
      // in range.
      ASSERT_NE(code, TRESOR_OK) << "byte " << i << " bit " << bit;
      // Nothing of a rejected cipher reaches the caller.
      ASSERT_EQ(out, Bytes(32, UNTOUCHED)) << "byte " << i << " bit " << bit;
    }
  }

  struct Case {
    const char* what;
    Bytes input;
    int code;
  };
  // Works on a copy, so each case differs from the good cipher in a single byte.
  auto with = [&](std::size_t at, unsigned char value) {
    Bytes b = cipher;
    b[at] = value;
    return b;
  };
  // The offsets fix the layout: version in byte 0, password length in byte 1, byte 14 within the
  // tag, the body at the end. The all-zero input also settles an order: the version is judged
  // before the tag.
  const std::vector<Case> cases = {
      {"unknown version", with(0, 2), TRESOR_ERR_CIPHER_VERSION},
      {"declared length over 32", with(1, 33), TRESOR_ERR_CIPHER_LENGTH},
      {"tag altered", with(2 + 12, cipher[14] ^ 1), TRESOR_ERR_CIPHER_AUTH},
      {"body altered", with(length - 1, cipher[length - 1] ^ 0x80), TRESOR_ERR_CIPHER_AUTH},
      {"non-zero byte after the cipher", with(length + 5, 1), TRESOR_ERR_CIPHER_TRAILING},
      {"cut short", Bytes(cipher.begin(), cipher.begin() + static_cast<long>(length) - 1),
       TRESOR_ERR_CIPHER_TRUNCATED},
      {"only one byte", Bytes{1}, TRESOR_ERR_CIPHER_TRUNCATED},
      {"all zeros", Bytes(112, 0), TRESOR_ERR_CIPHER_VERSION},
  };
  for (const auto& c : cases) {
    Bytes out;
    uint32_t out_len = 0;
    EXPECT_EQ(decrypt(c.input, &out, &out_len), c.code) << c.what;
    EXPECT_EQ(out, Bytes(32, UNTOUCHED)) << c.what;
  }
  Bytes out(32, UNTOUCHED);
  uint32_t out_len = 32;
  // Length 0 with a valid pointer counts as a cut-off cipher, unlike a negative length, which is
  // an argument error.
  EXPECT_EQ(lib().decrypt(cipher.data(), 0, out.data(), &out_len), TRESOR_ERR_CIPHER_TRUNCATED);
}

TEST_F(TresorLink, AnotherKeyStoreCannotDecrypt) {
  ASSERT_EQ(open_store(store_), TRESOR_OK);
  Bytes plain = bytes_of("only-for-this-store");
  Bytes cipher = encrypt_ok(plain);
  ASSERT_EQ(lib().finalize(), TRESOR_OK);

  fs::path other = make_store("other");
  ASSERT_EQ(open_store(other), TRESOR_OK);
  Bytes out;
  uint32_t out_len = 0;
  // The cipher is well formed, so it passes the version and length checks and fails only because
  // the other store's key does not match its tag.
  EXPECT_EQ(decrypt(cipher, &out, &out_len), TRESOR_ERR_CIPHER_AUTH);
  EXPECT_EQ(out, Bytes(32, UNTOUCHED));

  // The first store, opened again from its files, still holds the key.
  ASSERT_EQ(open_store(store_), TRESOR_OK);
  ASSERT_EQ(decrypt(cipher, &out, &out_len), TRESOR_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), plain);
}

TEST_F(TresorLink, StoreFilesArePrivateAndHoldNoPlainKeyAlone) {
  mode_t old_mask = ::umask(0);  // the mode must come from the creation itself
  // The result is kept and asserted only after the mask is put back. The umask belongs to the
  // whole process, and an early return here would leave it at 0 for later tests.
  int code = open_store(store_);
  ::umask(old_mask);
  ASSERT_EQ(code, TRESOR_OK);
  std::vector<std::string> contents;
  for (const char* name : {"store11000.file", "store21000.file"}) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the file would fail the
    // regular-file check.
    ASSERT_EQ(::lstat((store_ / name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    EXPECT_EQ(st.st_uid, ::getuid()) << name;
    contents.push_back(test::read_file(store_ / name));
  }
  EXPECT_EQ(contents[0].size(), contents[1].size());
  // The first eight bytes are left out, so a difference there alone is not enough to pass.
  EXPECT_NE(contents[0].substr(8), contents[1].substr(8));
}

TEST_F(TresorLink, DamagedStoresAreRefused) {
  // A good store to break in different ways.
  ASSERT_EQ(open_store(store_), TRESOR_OK);
  ASSERT_EQ(lib().finalize(), TRESOR_OK);
  const fs::path file1 = store_ / "store11000.file";
  const fs::path file2 = store_ / "store21000.file";
  const fs::path saved1 = root_ / "saved1";
  const fs::path saved2 = root_ / "saved2";
  fs::copy_file(file1, saved1);
  fs::copy_file(file2, saved2);
  // Removal comes first because copy_file throws when the target exists, and remove_all because a
  // case may have left a folder, link or FIFO behind. Removing a link leaves its target in place.
  auto restore = [&] {
    fs::remove_all(file1);
    fs::remove_all(file2);
    fs::copy_file(saved1, file1);
    fs::copy_file(saved2, file2);
  };

  struct Case {
    const char* what;
    std::function<void()> damage;
    int code;
  };
  // Sizes 39 and 41 sit either side of the valid 40, and the foreign content is 40 bytes long so
  // that it gets past the size check to the header. One missing file is an error, although two
  // missing files mean a new store: making a fresh half would lose the key.
  const std::vector<Case> cases = {
      {"first file cut short", [&] { fs::resize_file(file1, 39); }, TRESOR_ERR_STORE_SIZE},
      {"second file grown", [&] { fs::resize_file(file2, 41); }, TRESOR_ERR_STORE_SIZE},
      {"second file missing", [&] { fs::remove(file2); }, TRESOR_ERR_STORE_INCOMPLETE},
      {"first file missing", [&] { fs::remove(file1); }, TRESOR_ERR_STORE_INCOMPLETE},
      {"files swapped",
       [&] {
         fs::rename(file1, root_ / "tmp");
         fs::rename(file2, file1);
         fs::rename(root_ / "tmp", file2);
       },
       TRESOR_ERR_STORE_HEADER},
      {"foreign content",
       [&] {
         fs::remove(file1);
         test::write_file(file1, std::string(40, 'x'));
       },
       TRESOR_ERR_STORE_HEADER},
      {"first file a symbolic link",
       [&] {
         fs::rename(file1, root_ / "elsewhere");
         // The link leads to the intact original, so the refusal is due to the link and not to the
         // content.
         fs::create_symlink(root_ / "elsewhere", file1);
       },
       TRESOR_ERR_STORE_READ},
      {"first file a folder",
       [&] {
         fs::remove(file1);
         fs::create_directory(file1);
       },
       TRESOR_ERR_STORE_NOT_FILE},
      {"first file a FIFO",
       [&] {
         fs::remove(file1);
         // A failed ASSERT leaves only this lambda; the case loop goes on.
         ASSERT_EQ(::mkfifo(file1.c_str(), 0600), 0);
       },
       TRESOR_ERR_STORE_NOT_FILE},
  };
  Bytes plain = bytes_of("pw");
  for (const auto& c : cases) {
    restore();
    c.damage();
    EXPECT_EQ(open_store(store_), c.code) << c.what;
    // A failed opening leaves no key to work with.
    int code = -1;
    encrypt(plain, &code);
    EXPECT_EQ(code, TRESOR_ERR_NOT_INITIALIZED) << c.what;
  }
  // The folder missing: the files cannot be made.
  EXPECT_EQ(open_store(root_ / "absent"), TRESOR_ERR_STORE_CREATE);
  EXPECT_FALSE(fs::exists(root_ / "absent"));
  // Undamaged, the store opens again.
  restore();
  EXPECT_EQ(open_store(store_), TRESOR_OK);
}

TEST_F(TresorLink, NothingWorksAfterFinalizeEx) {
  Bytes plain = bytes_of("finalized");
  int code = -1;
  // Relies on the previous test's TearDown, since the library stays loaded between tests.
  encrypt(plain, &code);
  EXPECT_EQ(code, TRESOR_ERR_NOT_INITIALIZED);  // never opened

  ASSERT_EQ(open_store(store_), TRESOR_OK);
  Bytes cipher = encrypt_ok(plain);
  ASSERT_EQ(lib().finalize(), TRESOR_OK);
  Bytes out;
  uint32_t out_len = 0;
  EXPECT_EQ(decrypt(cipher, &out, &out_len), TRESOR_ERR_NOT_INITIALIZED);
  EXPECT_EQ(out, Bytes(32, UNTOUCHED));
  encrypt(plain, &code);
  EXPECT_EQ(code, TRESOR_ERR_NOT_INITIALIZED);
  EXPECT_EQ(lib().finalize(), TRESOR_OK);  // a second release is harmless

  ASSERT_EQ(open_store(store_), TRESOR_OK);
  // The key comes back from the store files, so a cipher made before the release can still be
  // read.
  EXPECT_EQ(decrypt(cipher, &out, &out_len), TRESOR_OK);
}

TEST_F(TresorLink, BadArgumentsAreRefused) {
  ASSERT_EQ(open_store(store_), TRESOR_OK);
  Bytes plain = bytes_of("abc");
  Bytes cipher = encrypt_ok(plain);
  Bytes out(112, 0);
  uint32_t out_len = 32;
  EXPECT_EQ(lib().initialize(nullptr, (store_ / "x").c_str()), TRESOR_ERR_ARGUMENT);
  // Opened again after the refused call, so the codes below come from the arguments and not from a
  // library without a key.
  ASSERT_EQ(open_store(store_), TRESOR_OK);
  EXPECT_EQ(lib().encrypt(nullptr, 3, out.data(), &out_len), TRESOR_ERR_ARGUMENT);
  EXPECT_EQ(lib().encrypt(plain.data(), -1, out.data(), &out_len), TRESOR_ERR_ARGUMENT);
  EXPECT_EQ(lib().encrypt(plain.data(), 3, nullptr, &out_len), TRESOR_ERR_ARGUMENT);
  Bytes long_plain(33, 'a');
  EXPECT_EQ(lib().encrypt(long_plain.data(), 33, out.data(), &out_len), TRESOR_ERR_PLAIN_TOO_LONG);
  // The output length is optional for encryption.
  EXPECT_EQ(lib().encrypt(plain.data(), 3, out.data(), nullptr), TRESOR_OK);
  EXPECT_EQ(lib().decrypt(nullptr, 112, out.data(), &out_len), TRESOR_ERR_ARGUMENT);
  EXPECT_EQ(lib().decrypt(cipher.data(), -5, out.data(), &out_len), TRESOR_ERR_ARGUMENT);
  EXPECT_EQ(lib().decrypt(cipher.data(), 83, nullptr, &out_len), TRESOR_ERR_ARGUMENT);
  EXPECT_EQ(lib().decrypt(cipher.data(), 83, out.data(), nullptr), TRESOR_ERR_ARGUMENT);
  Bytes small;
  // The password has 3 bytes and the room is 2: nothing is written, not even the part that would
  // fit.
  EXPECT_EQ(decrypt(cipher, &small, &out_len, 2), TRESOR_ERR_OUTPUT_TOO_SMALL);
  EXPECT_EQ(small, Bytes(2, UNTOUCHED));
  // Room for the password but not its terminator: the password alone.
  EXPECT_EQ(decrypt(cipher, &small, &out_len, 3), TRESOR_OK);
  EXPECT_EQ(small, plain);
}

}  // namespace
}  // namespace kavrin
