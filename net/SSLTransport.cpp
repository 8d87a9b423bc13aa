/*
 * Wraps a connected SocketTransport socket in a client TLS session, with the TLS library opened at
 * run time rather than linked. Library() resolves every needed function once, and State() builds,
 * once, the shared client context and the lock table used by the locking callback. The constructor
 * chains session creation, socket binding, peer naming, handshake and verification. Any failed
 * step leaves no session and a failed status. Both singletons are created on first use and never
 * freed.
 */
#include "net/SSLTransport.h"

#include <memory>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "Vak/Bexlorn/Sync.h"
#include "platform/os/Module.h"

namespace {

// The TLS library is loaded at the first session, not with the program: most
// runs never open one, and loading it costs every start a few milliseconds.
struct TLSLibrary {
  // Each pointer takes its type from the header's own declaration, so a call through it is checked
  // against the same signature as a direct call; it stays null until Load finds it.
  decltype(&::ERR_clear_error) ERR_clear_error = nullptr;
  decltype(&::SSL_CTX_get_cert_store) SSL_CTX_get_cert_store = nullptr;
  decltype(&::SSL_CTX_new) SSL_CTX_new = nullptr;
  decltype(&::SSL_CTX_set_default_verify_dir) SSL_CTX_set_default_verify_dir = nullptr;
  decltype(&::SSL_CTX_set_options) SSL_CTX_set_options = nullptr;
  decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify = nullptr;
  decltype(&::SSL_connect) SSL_connect = nullptr;
  decltype(&::SSL_ctrl) SSL_ctrl = nullptr;
  decltype(&::SSL_free) SSL_free = nullptr;
  decltype(&::SSL_get0_param) SSL_get0_param = nullptr;
  decltype(&::SSL_get_error) SSL_get_error = nullptr;
  decltype(&::SSL_get_verify_result) SSL_get_verify_result = nullptr;
  decltype(&::SSL_new) SSL_new = nullptr;
  decltype(&::SSL_peek) SSL_peek = nullptr;
  decltype(&::SSL_read) SSL_read = nullptr;
  decltype(&::SSL_set1_host) SSL_set1_host = nullptr;
  decltype(&::SSL_set_fd) SSL_set_fd = nullptr;
  decltype(&::SSL_shutdown) SSL_shutdown = nullptr;
  decltype(&::SSL_write) SSL_write = nullptr;
  decltype(&::TLS_client_method) TLS_client_method = nullptr;
  decltype(&::X509_STORE_load_file) X509_STORE_load_file = nullptr;
  decltype(&::X509_VERIFY_PARAM_set1_ip_asc) X509_VERIFY_PARAM_set1_ip_asc = nullptr;
  platform::Module module;

  template <typename F>
  bool Find(F& function, const char* name) {
    // Casts the module's untyped address to the pointer's own type; the result is false whenever
    // the lookup gives null.
    function = reinterpret_cast<F>(module.Symbol(name));
    return function != nullptr;
  }
  // False, with no function set, when the library or one of them is missing.
  bool Load() {
    // The && chain stops at the first miss, and the trailing true lets every Find line end alike.
    // The file name carries the major version of the headers built against, e.g. libssl.so.3 when
    // OPENSSL_VERSION_MAJOR is 3.
    const bool found = module.Load("libssl.so." OPENSSL_MSTR(OPENSSL_VERSION_MAJOR)) &&
        Find(ERR_clear_error, "ERR_clear_error") &&
        Find(SSL_CTX_get_cert_store, "SSL_CTX_get_cert_store") &&
        Find(SSL_CTX_new, "SSL_CTX_new") &&
        Find(SSL_CTX_set_default_verify_dir, "SSL_CTX_set_default_verify_dir") &&
        Find(SSL_CTX_set_options, "SSL_CTX_set_options") &&
        Find(SSL_CTX_set_verify, "SSL_CTX_set_verify") &&
        Find(SSL_connect, "SSL_connect") &&
        Find(SSL_ctrl, "SSL_ctrl") &&
        Find(SSL_free, "SSL_free") &&
        Find(SSL_get0_param, "SSL_get0_param") &&
        Find(SSL_get_error, "SSL_get_error") &&
        Find(SSL_get_verify_result, "SSL_get_verify_result") &&
        Find(SSL_new, "SSL_new") &&
        Find(SSL_peek, "SSL_peek") &&
        Find(SSL_read, "SSL_read") &&
        Find(SSL_set1_host, "SSL_set1_host") &&
        Find(SSL_set_fd, "SSL_set_fd") &&
        Find(SSL_shutdown, "SSL_shutdown") &&
        Find(SSL_write, "SSL_write") &&
        Find(TLS_client_method, "TLS_client_method") &&
        Find(X509_STORE_load_file, "X509_STORE_load_file") &&
        Find(X509_VERIFY_PARAM_set1_ip_asc, "X509_VERIFY_PARAM_set1_ip_asc") &&
        true;
    // Resetting every pointer lets a caller test just one of them, as State tests SSL_CTX_new, and
    // know that all are usable.
    if (!found) *this = TLSLibrary();
    return found;
  }
  // Load's reset assigns a fresh temporary, which needs this move assignment.
  TLSLibrary& operator=(TLSLibrary&& other) noexcept = default;
};

TLSLibrary& Library() {
  // Runs once under the language's thread-safe static initialization; a failed load is never
  // retried, so the library stays absent for the rest of the run.
  static TLSLibrary* const library = [] {
    auto* l = new TLSLibrary;
    l->Load();
    return l;
  }();
  return *library;
}

void ClearErrors() {
  // Usable even when the library failed to load, because the pointer is tested first.
  if (Library().ERR_clear_error) Library().ERR_clear_error();
}

struct TLSState {
  SSL_CTX* context = nullptr;
  // One critical section per lock index, with held marking which of them are currently locked.
  std::unique_ptr<Vak::CriticalSection[]> locks;
  std::unique_ptr<std::atomic<uint8_t>[]> held;
  int lockCount = 0;
};

TLSState& State() {
  static TLSState* const state = [] {
    auto* s = new TLSState;
    // Kept at one or more, so both arrays are non-empty even when the reported count is zero.
    s->lockCount = CRYPTO_num_locks();
    if (s->lockCount < 1) s->lockCount = 1;
    s->locks = std::make_unique<Vak::CriticalSection[]>(static_cast<size_t>(s->lockCount));
    s->held = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(s->lockCount));
    CRYPTO_set_locking_callback(SSLLockingCallback);
    TLSLibrary& tls = Library();
    // The context is null when the library could not be loaded, and every later constructor then
    // fails.
    s->context = tls.SSL_CTX_new ? tls.SSL_CTX_new(tls.TLS_client_method()) : nullptr;
    if (s->context) {
      // The system's hashed certificate folder, looked up per issuer as
      // needed: loading the whole bundle up front costs every first
      // connection tens of milliseconds.
      tls.SSL_CTX_set_default_verify_dir(s->context);
      // With the peer check on, a handshake whose server certificate does not verify fails.
      tls.SSL_CTX_set_verify(s->context, SSL_VERIFY_PEER, nullptr);
      // A peer that closes without a closing alert ends the stream, as a
      // plain socket's close does.
      tls.SSL_CTX_set_options(s->context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    }
    return s;
  }();
  return *state;
}

bool IsDottedQuad(const char* host) {
  if (!*host) return false;
  for (const char* p = host; *p; ++p) {
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
  }
  return true;
}

// Binds `session` to the target's identity: its address, or its name (also
// sent as the server name).
bool SetExpectedPeer(SSL* session, const char* host) {
  TLSLibrary& tls = Library();
  if (IsDottedQuad(host)) {
    // An address is matched against the certificate's IP entries, and no server name is sent on
    // this path.
    return tls.X509_VERIFY_PARAM_set1_ip_asc(tls.SSL_get0_param(session), host) == 1;
  }
  // SSL_set_tlsext_host_name, which names the library's function in a macro.
  return tls.SSL_ctrl(session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host)) == 1 &&
         tls.SSL_set1_host(session, host) == 1;
}

} // namespace

// Bit 1 of mode locks and bit 2 unlocks. An index outside the table is ignored, and an unlock of
// an index not marked held leaves its section alone.
void SSLLockingCallback(int mode, int index, const char*, int) {
  TLSState& s = State();
  if (index < 0 || index >= s.lockCount) return;
  if (mode & 1) {
    s.locks[index].Lock(Vak::SyncObject::kInfinite);
    // Marked only once the section is taken, so held never reports a lock still being waited for.
    s.held[index].store(1);
  } else if ((mode & 2) && s.held[index].load()) {
    s.held[index].store(0);
    s.locks[index].Unlock();
  }
}

// Exposes the lock table as State built it, creating it if needed.
int SSLLockCount() { return State().lockCount; }

bool SSLLockHeld(int index) {
  TLSState& s = State();
  return index >= 0 && index < s.lockCount && s.held[index].load() != 0;
}

// Adds the file's certificates to the shared context's store, so they count for every session made
// afterwards. The handshake runs in the constructor, so a transport already built is unaffected.
// Returns false when there is no context or no path.
bool SSLTransport::TrustCAFile(const char* path) {
  TLSState& s = State();
  TLSLibrary& tls = Library();
  return s.context && path && tls.X509_STORE_load_file(tls.SSL_CTX_get_cert_store(s.context), path) == 1;
}

SSLTransport::SSLTransport(const char* host, int32_t port, const char* proxyHost, int32_t proxyPort)
    : SocketTransport(host, port, proxyHost, proxyPort) {
  // A socket that failed to connect gets no TLS steps at all.
  if (socket_ < 0) return;
  // Keeps the peer naming below from ever reading a null pointer.
  if (!host) host = "";
  SSL_CTX* context = State().context;
  TLSLibrary& tls = Library();
  session_ = context ? tls.SSL_new(context) : nullptr;
  // Each step runs only if all before it succeeded, and the verify result is checked again after
  // the handshake.
  if (!session_ || tls.SSL_set_fd(session_, socket_) != 1 || !SetExpectedPeer(session_, host) ||
      tls.SSL_connect(session_) != 1 || tls.SSL_get_verify_result(session_) != X509_V_OK) {
    ClearErrors();
    // No half-made session stays: a read would try the handshake again.
    if (session_) tls.SSL_free(session_);
    session_ = nullptr;
    SetStatus(kNetHostFailed);
  }
}

SSLTransport::~SSLTransport() {
  if (session_) {
    if (GetStatus() == kNetOk) Library().SSL_shutdown(session_);  // after Close the socket is shut already
    Library().SSL_free(session_);
  }
  // Runs after the free, so no error from this session stays queued for the thread's next TLS
  // call.
  ClearErrors();
}

int32_t SSLTransport::Receive(void* buffer, int32_t length, bool peek) {
  // A missing session, a closed transport or a negative length fails at once, without a library
  // call.
  if (!session_ || GetStatus() == kNetClosed || length < 0) return -1;
  TLSLibrary& tls = Library();
  const int n = peek ? tls.SSL_peek(session_, buffer, length) : tls.SSL_read(session_, buffer, length);
  if (n > 0) return n;
  const int error = tls.SSL_get_error(session_, n);
  ClearErrors();
  // A clean end of stream reads as 0, like a plain socket's end. With the unexpected-end option
  // set in State, a close without alert ends the same way. Every other failure, would-block
  // included, is -1 with the errors cleared.
  return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

int32_t SSLTransport::Read(void* buffer, int32_t length) { return Receive(buffer, length, false); }

int32_t SSLTransport::Peek(void* buffer, int32_t length) { return Receive(buffer, length, true); }

int32_t SSLTransport::Write(const void* data, int32_t length) {
  if (!session_ || GetStatus() == kNetClosed || length < 0) return -1;
  // A zero-length write returns 0 without a library call.
  if (length == 0) return 0;
  const int n = Library().SSL_write(session_, data, length);
  // Any failure is -1, with the thread's error queue emptied.
  if (n <= 0) {
    ClearErrors();
    return -1;
  }
  return n;
}

// No reconnect is offered; the argument is ignored.
NetTransport* SSLTransport::Reconnect(int32_t) { return nullptr; }
