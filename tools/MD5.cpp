/*
 * Wraps OpenSSL's low-level MD5 functions in a class that feeds bytes or a stdio stream into one
 * context, finalises once and hands back the digest as newly allocated lower-case hex text. A null
 * context, left by a failed allocation or a read error, carries through: updates do nothing and
 * hex_digest gives null. FileMD5Hex and BufferMD5Hex run update, finalize and hex_digest in that
 * order and copy the allocated text into a PString, freeing it.
 */
#include "tools/MD5.h"

#include <cstdlib>
#include <cstring>
#include <new>

// The low-level functions need no library start: no provider, configuration
// or per-thread state, which the generic digest interface sets up in every
// run (about a millisecond) and keeps per thread.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "platform/os/File.h"

namespace {

char* HexText(const unsigned char digest[16]) {
  // 33 bytes: two hex digits per digest byte and the terminator.
  char* text = static_cast<char*>(std::malloc(33));
  if (!text) return nullptr;
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    // High nibble first, so the byte 0xA5 becomes "a5".
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  text[32] = 0;
  return text;
}

// Copies the allocated text into a PString and frees it; a null text gives a default PString.
Vak::PString Adopt(char* text) {
  if (!text) return Vak::PString();
  Vak::PString result(text);
  std::free(text);
  return result;
}

} // namespace

// nothrow new leaves context_ null when memory runs out instead of throwing, and the object then
// gives a null hex digest.
MD5::MD5() : context_(new (std::nothrow) MD5_CTX) {
  if (context_) MD5_Init(context_);
}

MD5::MD5(std::FILE* stream) : MD5() {
  update(stream);
  // The stream is closed here whether or not it could be read, and finalize runs either way.
  if (stream) std::fclose(stream);
  finalize();
}

MD5::~MD5() { delete context_; }

void MD5::update(const unsigned char* input, unsigned int length) {
  if (finalized_) {
    std::fprintf(stderr, "MD5::update:  Can't update a finalized digest!\n");
    return;
  }
  // A null context or a zero length is skipped without a message.
  if (context_ && length > 0) MD5_Update(context_, input, length);
}

void MD5::update(std::FILE* stream) {
  if (!stream) return;
  unsigned char buffer[1024];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) update(buffer, static_cast<unsigned int>(n));
  // A read error leaves the digest unusable: it must not match anything.
  if (std::ferror(stream)) {
    delete context_;
    context_ = nullptr;
  }
}

void MD5::finalize() {
  if (finalized_) {
    std::fprintf(stderr, "MD5::finalize:  Already finalized this digest!\n");
    return;
  }
  if (context_) MD5_Final(digest_, context_);
  finalized_ = true;
}

char* MD5::hex_digest() {
  if (!finalized_) {
    std::fprintf(stderr, "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n");
    // An allocated empty text rather than null, so the caller still has something to free.
    char* empty = static_cast<char*>(std::malloc(1));
    if (empty) *empty = 0;
    return empty;
  }
  if (!context_) return nullptr;
  return HexText(digest_);
}

Vak::PString FileMD5Hex(const char* path) {
  platform::File file;
  if (!path || file.Open(path, platform::File::Access::Read, platform::File::Disposition::OpenExisting) !=
                   platform::Error::None)
    return Vak::PString();
  class MD5 digest;  // the library's MD5 function hides the class's name
  unsigned char buffer[65536];
  for (;;) {
    std::size_t n = 0;
    // A read error gives the default PString, never a digest of part of the file.
    if (file.Read(buffer, sizeof buffer, n) != platform::Error::None) return Vak::PString();
    if (n == 0) break;
    digest.update(buffer, static_cast<unsigned int>(n));
  }
  digest.finalize();
  return Adopt(digest.hex_digest());
}

Vak::PString BufferMD5Hex(const void* data, std::size_t length) {
  class MD5 digest;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    // At most 2^30 bytes go into each update, so every part fits the unsigned int length that
    // update takes.
    const unsigned int part = length > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(length);
    digest.update(bytes, part);
    bytes += part;
    length -= part;
  }
  digest.finalize();
  return Adopt(digest.hex_digest());
}
