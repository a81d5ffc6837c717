/*
 * Examines a listener's certificate, key and client CA file and collects every problem found
 * instead of stopping at the first. The helpers append to one shared list and return null for what
 * they could not read, so that check() skips the steps that depend on it. check() owns the
 * certificate and key they return and frees them at the end. An empty result means that no problem
 * was found.
 */
#include "CTlsFileCheck.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CTlsError.h"

namespace TargetAgent {
namespace Tls {

namespace {

using Problems = std::vector<std::pair<std::string, std::string>>;

// unique_ptr does not call its deleter for a null pointer, so fclose never gets one.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens `path` for reading; a problem under `key` when it cannot be.
File openFile(const std::string& key, const std::string& path, Problems& problems) {
    File file(std::fopen(path.c_str(), "re"));
    if (!file) problems.push_back({key, "cannot read " + path + ": " + std::strerror(errno)});
    return file;
}

// Reads only the first certificate of the file, the agent's own; the chain behind it is not looked
// at. The caller frees the result.
X509* readCertificate(const std::string& key, const std::string& path, Problems& problems) {
    File file = openFile(key, path, problems);
    if (!file) return nullptr;
    X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr);
    if (certificate == nullptr)
        problems.push_back({key, path + " holds no PEM certificate (" + CTlsError::drain() + ")"});
    return certificate;
}

void checkValidity(const std::string& key, const std::string& path, X509* certificate,
                   Problems& problems) {
    // The comparison is negative when the given time lies in the past, so an end date of yesterday
    // means expired, and positive when it lies ahead, so a start date of tomorrow means not valid
    // yet.
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0)
        problems.push_back({key, "the certificate in " + path + " has expired"});
    if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0)
        problems.push_back({key, "the certificate in " + path + " is not valid yet"});
}

EVP_PKEY* readKey(const std::string& key, const std::string& path, Problems& problems) {
    struct stat status {};
    // A group that may read it (ssl-cert, say) is the administrator's choice; others, or a
    // group that may change it, are not.
    if (::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRWXO | S_IWGRP)) != 0) {
        char mode[8];
        // Drops the file type bits, so that the text shows four octal digits such as 0644.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        problems.push_back({key, "the private key file " + path + " is open to others (mode " +
                                     mode + "; chmod 600 it)"});
    }
    File file = openFile(key, path, problems);
    if (!file) return nullptr;
    EVP_PKEY* privateKey = PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr);
    if (privateKey == nullptr)
        problems.push_back(
            {key, path + " holds no unencrypted PEM private key (" + CTlsError::drain() + ")"});
    return privateKey;
}

void checkCaFile(const std::string& key, const std::string& path, Problems& problems) {
    File file = openFile(key, path, problems);
    if (!file) return;
    int certificates = 0;
    // A CA file may hold several certificates, and each gets its dates checked. The loop ends at
    // the first read that yields none, normally the end of the file, and that last read queues an
    // error which is cleared below.
    while (X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
        checkValidity(key, path, certificate, problems);
        X509_free(certificate);
        ++certificates;
    }
    ERR_clear_error();
    if (certificates == 0) problems.push_back({key, path + " holds no PEM certificate"});
}

}  // namespace

Problems CTlsFileCheck::check(const ServerCredentials& credentials, const Keys& keys) {
    Problems problems;
    if (credentials.certificateFile.empty())
        problems.push_back({keys.certificateFile, "no certificate file is set"});
    if (credentials.privateKeyFile.empty())
        problems.push_back({keys.privateKeyFile, "no private key file is set"});
    X509* certificate = nullptr;
    EVP_PKEY* privateKey = nullptr;
    if (!credentials.certificateFile.empty()) {
        certificate = readCertificate(keys.certificateFile, credentials.certificateFile, problems);
        if (certificate != nullptr)
            checkValidity(keys.certificateFile, credentials.certificateFile, certificate, problems);
    }
    if (!credentials.privateKeyFile.empty())
        privateKey = readKey(keys.privateKeyFile, credentials.privateKeyFile, problems);
    // Compared only when both could be read; otherwise the cause is already in the list.
    if (certificate != nullptr && privateKey != nullptr &&
        X509_check_private_key(certificate, privateKey) != 1)
        problems.push_back({keys.privateKeyFile, "the private key in " +
                                                     credentials.privateKeyFile +
                                                     " does not belong to the certificate in " +
                                                     credentials.certificateFile});
    // Both free functions accept null, so no test is needed after a failed read.
    X509_free(certificate);
    EVP_PKEY_free(privateKey);
    ERR_clear_error();
    if (!credentials.clientCaFile.empty())
        checkCaFile(keys.clientCaFile, credentials.clientCaFile, problems);
    return problems;
}

}  // namespace Tls
}  // namespace TargetAgent
