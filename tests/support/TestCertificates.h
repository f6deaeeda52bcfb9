// SPDX-License-Identifier: Apache-2.0
// Certificates and keys made at test time, with the OpenSSL API: a CA, and
// certificates it signs for names and addresses, valid now or not. Nothing
// of them is ever kept in the repository.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

// A certificate authority whose files are in `dir`: NAME-ca.pem (the
// certificate) and NAME-ca.key.
class TestAuthority {
 public:
  TestAuthority(const std::string& dir, const std::string& name);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  const std::string& CertificateFile() const { return caFile_; }

  struct Issued {
    std::string certificateFile;  // the certificate, then the CA's
    std::string keyFile;          // mode 0600
  };
  // A certificate for `commonName` carrying `names` (DNS names, or IP
  // addresses) as alternative names, valid from `notBefore` to `notAfter`
  // (offsets from now), for both server and client use.
  Issued Issue(const std::string& commonName, const std::vector<std::string>& names,
               std::chrono::hours notBefore = std::chrono::hours(-1),
               std::chrono::hours notAfter = std::chrono::hours(24));

 private:
  std::string dir_;
  std::string caFile_;
  void* key_;
  void* certificate_;
};

}  // namespace test_support
