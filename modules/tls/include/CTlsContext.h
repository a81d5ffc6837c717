#ifndef TARGET_AGENT_TLS_C_TLS_CONTEXT_H
#define TARGET_AGENT_TLS_C_TLS_CONTEXT_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The library's own types stay out of the users' headers.
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace TargetAgent {
namespace Tls {

// What a listener of the agent presents and asks for.
struct ServerCredentials {
    std::string certificateFile;  // PEM: the agent's certificate, then its chain
    std::string privateKeyFile;   // PEM
    std::string clientCaFile;     // PEM; set: every client must show a certificate it signed
    // Subjects (RFC 2253 text such as "CN=host-1,O=Lab", or a common name alone) of the client
    // certificates taken; empty: every certificate the CA signed.
    std::vector<std::string> allowedSubjects;
};

// What a client (tahost) checks and shows.
struct ClientCredentials {
    std::string caFile;           // empty: the system's trusted certificates
    std::string certificateFile;  // empty: no client certificate
    std::string privateKeyFile;
    std::string serverName;  // the name the agent's certificate must carry
    std::string keyLogFile;  // empty: none; else the session keys in NSS key-log format
};

// One configured TLS context (TLS 1.2 at least, 1.3 preferred, the library's default ciphers),
// shared by all connections of a listener. Thread-safe once made.
class CTlsContext {
public:
    // Throw Poco::Exception with the reason when a file cannot be used.
    static std::shared_ptr<CTlsContext> forServer(const ServerCredentials& credentials);
    static std::shared_ptr<CTlsContext> forClient(const ClientCredentials& credentials);
    ~CTlsContext();
    CTlsContext(const CTlsContext&) = delete;
    CTlsContext& operator=(const CTlsContext&) = delete;

    SSL_CTX* native() const { return mContext; }
    bool isServer() const { return mServer; }
    bool requiresClientCertificate() const { return mRequireClientCertificate; }
    const std::string& serverName() const { return mServerName; }
    // Whether a verified client certificate with this subject (RFC 2253) and common name may
    // connect.
    bool subjectAllowed(const std::string& subject, const std::string& commonName) const;

private:
    CTlsContext(SSL_CTX* context, bool server);
    static void writeKeyLogLine(const SSL* ssl, const char* line);

    SSL_CTX* mContext;
    const bool mServer;
    bool mRequireClientCertificate = false;
    std::vector<std::string> mAllowedSubjects;
    std::string mServerName;
    int mKeyLogFd = -1;
    std::mutex mKeyLogMutex;
};

}  // namespace Tls
}  // namespace TargetAgent

#endif
