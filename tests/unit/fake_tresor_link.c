/* A scripted key-management library for the PassphraseParse tests: it
 * records how it is called and answers with the codes the test sets. The
 * test reaches the same loaded copy through fake_tresor_state(). */
#include <string.h>

#include "fake_tresor_link.h"

static struct FakeTresorState state;

__attribute__((visibility("default"))) struct FakeTresorState* fake_tresor_state(void) { return &state; }

__attribute__((visibility("default"))) int Initialize(const char* store1, const char* store2) {
  ++state.initialize_calls;
  strncpy(state.store1, store1, sizeof state.store1 - 1);
  strncpy(state.store2, store2, sizeof state.store2 - 1);
  return state.initialize_result;
}

__attribute__((visibility("default"))) int FinalizeEx(void) {
  ++state.finalize_calls;
  return state.finalize_result;
}

__attribute__((visibility("default"))) int Encrypt(const unsigned char* plain, int32_t len, unsigned char* out,
                                                   uint32_t* out_len) {
  (void)plain;
  (void)out_len;
  ++state.encrypt_calls;
  state.encrypt_len = len;
  if (state.encrypt_result == 0) memset(out, 0x41, (size_t)len + 80);
  return state.encrypt_result;
}

__attribute__((visibility("default"))) int Decrypt(const unsigned char* in, int32_t in_len, unsigned char* out,
                                                   uint32_t* out_len) {
  (void)in;
  ++state.decrypt_calls;
  state.decrypt_in_len = in_len;
  state.decrypt_out_capacity = *out_len;
  if (state.decrypt_result == 0) {
    memcpy(out, state.plain, state.plain_len);
    *out_len = state.plain_len;
  }
  return state.decrypt_result;
}
