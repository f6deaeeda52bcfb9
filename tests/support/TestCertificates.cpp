// SPDX-License-Identifier: Apache-2.0
#include "TestCertificates.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

namespace test_support {
namespace {

// The caller owns the returned key and must release it with EVP_PKEY_free.
EVP_PKEY* NewKey() {
  // No cleanup at exit: the library's threads may still use OpenSSL then.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("cannot make a test key");
  return key;
}

// Replaces a file already at `path`. The mode is narrowed before the first key byte is written,
// and the null cipher and passphrase arguments leave the PEM unencrypted, so it loads without a
// prompt.
void WriteKey(EVP_PKEY* key, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  ::chmod(path.c_str(), 0600);
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

// Writes the PEM blocks in the order given. Issue relies on this to put the issued certificate
// ahead of its CA, the order OpenSSL expects of a chain file.
void WriteCertificates(const std::vector<X509*>& certificates, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  for (X509* certificate : certificates) PEM_write_X509(file, certificate);
  std::fclose(file);
}

void AddExtension(X509* certificate, X509* issuer, int id, const std::string& value) {
  X509V3_CTX context;
  // "hash" and "keyid" are worked out from the certificates in this context, so the subject needs
  // its public key set, and the issuer its subject key identifier, before those values are asked
  // for.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value.c_str());
  if (extension == nullptr) throw std::runtime_error("bad test extension " + value);
  // Appends a copy (-1 means at the end), so the extension made here still has to be freed.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Leaves the issuer, the extensions and the signature to the caller, who also owns the result. The
// certificate takes its own reference to `key`, so the caller still frees that too.
X509* NewCertificate(EVP_PKEY* key, const std::string& commonName, std::chrono::hours notBefore,
                     std::chrono::hours notAfter) {
  static long serial = 1;
  X509* certificate = X509_new();
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(certificate, 2);
  // The counter keeps serials apart for certificates made within the same second: the first two
  // get now + 2 and now + 3.
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++serial + std::time(nullptr));
  // Offsets are in seconds from now: -1 hour becomes -3600, so the certificate is already valid.
  X509_gmtime_adj(X509_getm_notBefore(certificate), notBefore.count() * 3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), notAfter.count() * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return certificate;
}

bool IsAddress(const std::string& name) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, name.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

}  // namespace

TestAuthority::TestAuthority(const std::string& dir, const std::string& name)
    : dir_(dir), caFile_(dir + "/" + name + "-ca.pem") {
  EVP_PKEY* key = NewKey();
  X509* certificate =
      NewCertificate(key, name + " test CA", std::chrono::hours(-1), std::chrono::hours(24 * 30));
  // Issuer equals subject: the CA is self-signed.
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(certificate, certificate, NID_subject_key_identifier, "hash");
  // Signed last, since the signature covers the names and extensions set above.
  X509_sign(certificate, key, EVP_sha256());
  WriteCertificates({certificate}, caFile_);
  WriteKey(key, dir + "/" + name + "-ca.key");
  key_ = key;
  certificate_ = certificate;
}

TestAuthority::~TestAuthority() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
  X509_free(static_cast<X509*>(certificate_));
}

TestAuthority::Issued TestAuthority::Issue(const std::string& commonName,
                                           const std::vector<std::string>& names,
                                           std::chrono::hours notBefore,
                                           std::chrono::hours notAfter) {
  auto* caKey = static_cast<EVP_PKEY*>(key_);
  auto* ca = static_cast<X509*>(certificate_);
  EVP_PKEY* key = NewKey();
  X509* certificate = NewCertificate(key, commonName, notBefore, notAfter);
  X509_set_issuer_name(certificate, X509_get_subject_name(ca));
  AddExtension(certificate, ca, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(certificate, ca, NID_ext_key_usage, "serverAuth,clientAuth");
  AddExtension(certificate, ca, NID_authority_key_identifier, "keyid");
  std::string alternative;
  for (const std::string& name : names) {
    if (!alternative.empty()) alternative += ",";
    alternative += (IsAddress(name) ? "IP:" : "DNS:") + name;
  }
  if (!alternative.empty()) AddExtension(certificate, ca, NID_subject_alt_name, alternative);
  X509_sign(certificate, caKey, EVP_sha256());
  // Files are named by `commonName` alone, so issuing the same name again overwrites the earlier
  // pair.
  Issued issued{dir_ + "/" + commonName + ".pem", dir_ + "/" + commonName + ".key"};
  WriteCertificates({certificate, ca}, issued.certificateFile);
  WriteKey(key, issued.keyFile);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return issued;
}

}  // namespace test_support
