/*
 * Builds the OpenSSL context that all sessions of one listener or client share. The two factories
 * load every file at once and throw on the first that fails, so a context that is returned has
 * passed all these loads. CTlsSession then makes its SSL objects from native() and, on a server
 * that asks for client certificates, puts the peer's name to subjectAllowed() after the handshake.
 * Apart from the key log, which a mutex guards, nothing here changes once a factory has returned.
 */
#include "CTlsContext.h"

#include <Poco/Exception.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>

#include "CTlsError.h"

namespace TargetAgent {
namespace Tls {

namespace {

SSL_CTX* newContext(bool server) {
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (context == nullptr) CTlsError::fail("cannot make a TLS context", "");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A peer that drops the connection without the closing alert ends the session like one
    // that sent it: the frame stream has its own boundaries.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // The batch writer resumes an interrupted write with the same bytes from another address.
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

// Loads the certificate and key that either side shows to its peer. The first certificate in the
// chain file is the one the key must belong to; the others are sent along as its issuers.
void loadOwnCertificate(SSL_CTX* context, const std::string& certificateFile,
                        const std::string& privateKeyFile) {
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1)
        CTlsError::fail("cannot load the certificate chain", certificateFile);
    if (SSL_CTX_use_PrivateKey_file(context, privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        CTlsError::fail("cannot load the private key", privateKeyFile);
    if (SSL_CTX_check_private_key(context) != 1)
        CTlsError::fail("the private key does not belong to the certificate", privateKeyFile);
}

}  // namespace

CTlsContext::CTlsContext(SSL_CTX* context, bool server) : mContext(context), mServer(server) {
    // The key log callback is handed only an SSL, so it finds this object through the context's
    // app data. The address stays valid because the object can be neither copied nor moved.
    SSL_CTX_set_app_data(mContext, this);
}

CTlsContext::~CTlsContext() {
    SSL_CTX_free(mContext);
    if (mKeyLogFd >= 0) ::close(mKeyLogFd);
}

std::shared_ptr<CTlsContext> CTlsContext::forServer(const ServerCredentials& credentials) {
    // From here the shared pointer owns the OpenSSL context, so a throw further down frees it.
    std::shared_ptr<CTlsContext> result(new CTlsContext(newContext(true), true));
    SSL_CTX* context = result->mContext;
    loadOwnCertificate(context, credentials.certificateFile, credentials.privateKeyFile);
    // Sessions are not resumed: no tickets follow the handshake.
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    if (!credentials.clientCaFile.empty()) {
        if (SSL_CTX_load_verify_locations(context, credentials.clientCaFile.c_str(), nullptr) != 1)
            CTlsError::fail("cannot load the client CA file", credentials.clientCaFile);
        // These names are only a hint, sent to clients so that they can pick a certificate; the
        // check itself uses the locations loaded above. The context takes ownership of the list,
        // so it is not freed here.
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(credentials.clientCaFile.c_str());
        if (names != nullptr) SSL_CTX_set_client_CA_list(context, names);
        // The second flag makes the handshake fail for a client that shows no certificate;
        // SSL_VERIFY_PEER alone would let it through on a server.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        result->mRequireClientCertificate = true;
        result->mAllowedSubjects = credentials.allowedSubjects;
    }
    return result;
}

std::shared_ptr<CTlsContext> CTlsContext::forClient(const ClientCredentials& credentials) {
    std::shared_ptr<CTlsContext> result(new CTlsContext(newContext(false), false));
    SSL_CTX* context = result->mContext;
    if (credentials.caFile.empty()) {
        SSL_CTX_set_default_verify_paths(context);
    } else if (SSL_CTX_load_verify_locations(context, credentials.caFile.c_str(), nullptr) != 1) {
        CTlsError::fail("cannot load the CA file", credentials.caFile);
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // One PEM file may hold both parts: with only certificateFile set, the key is read from it
    // too. A key without a certificate fails at loading the certificate.
    if (!credentials.certificateFile.empty() || !credentials.privateKeyFile.empty())
        loadOwnCertificate(context, credentials.certificateFile,
                           credentials.privateKeyFile.empty() ? credentials.certificateFile
                                                              : credentials.privateKeyFile);
    result->mServerName = credentials.serverName;
    if (!credentials.keyLogFile.empty()) {
        // Appending keeps the lines of earlier runs. The mode 0600 counts only when the file is
        // created, and a symbolic link as the last part of the path makes the open fail.
        result->mKeyLogFd = ::open(credentials.keyLogFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (result->mKeyLogFd < 0)
            throw Poco::FileException("cannot open the key log file", credentials.keyLogFile);
        SSL_CTX_set_keylog_callback(context, &CTlsContext::writeKeyLogLine);
    }
    return result;
}

void CTlsContext::writeKeyLogLine(const SSL* ssl, const char* line) {
    auto* self = static_cast<CTlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (self == nullptr || self->mKeyLogFd < 0) return;
    // The library passes the line without its newline.
    std::string text(line);
    text += '\n';
    std::lock_guard<std::mutex> lock(self->mKeyLogMutex);
    // One write per line: readers of the file never see half a line.
    if (::write(self->mKeyLogFd, text.data(), text.size()) < 0) return;
}

bool CTlsContext::subjectAllowed(const std::string& subject, const std::string& commonName) const {
    if (mAllowedSubjects.empty()) return true;
    // An exact comparison: the entry "CN=host-1,O=Lab" takes that whole subject only, while
    // "host-1" takes every subject with this common name, whatever its organisation.
    return std::any_of(
        mAllowedSubjects.begin(), mAllowedSubjects.end(), [&](const std::string& allowed) {
            return allowed == subject || (!commonName.empty() && allowed == commonName);
        });
}

}  // namespace Tls
}  // namespace TargetAgent
