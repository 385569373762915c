// test_certificates.h: certificates of the test's own, made with openssl:
// a CA, a server certificate it signs for one host name, and a second CA
// that signed nothing of the server's.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace server_test {

// The files makeCertificates writes into its folder.
struct TestCertificates {
  std::string ca;       // the CA that signed the server's certificate
  std::string otherCa;  // a CA that did not
  std::string folder;   // holds server.crt and server.key too
};

// Writes into `folder` a CA, a second CA, and a server certificate and key
// for host name `host` (its subject and its one alternative name) signed
// by the first. Gives "" when they are made, else openssl's words.
inline std::string makeCertificates(const std::string &folder, const std::string &host,
                                    TestCertificates &made) {
  made = {folder + "/ca.crt", folder + "/other-ca.crt", folder};
  std::ofstream(folder + "/server.ext") << "subjectAltName=DNS:" << host << "\n";
  const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes"};
  auto selfSigned = [&](const std::string &name, const std::string &subject) {
    std::vector<std::string> args = {"openssl", "req", "-x509", "-days", "2", "-subj", subject};
    args.insert(args.end(), newKey.begin(), newKey.end());
    args.insert(args.end(),
                {"-keyout", folder + "/" + name + ".key", "-out", folder + "/" + name + ".crt"});
    return args;
  };
  std::vector<std::string> request = {"openssl", "req", "-subj", "/CN=" + host};
  request.insert(request.end(), newKey.begin(), newKey.end());
  request.insert(request.end(),
                 {"-keyout", folder + "/server.key", "-out", folder + "/server.csr"});
  const std::vector<std::vector<std::string>> steps = {
      selfSigned("ca", "/CN=tabengine test CA"),
      selfSigned("other-ca", "/CN=tabengine other CA"),
      request,
      {"openssl", "x509", "-req", "-days", "2", "-in", folder + "/server.csr", "-CA", made.ca,
       "-CAkey", folder + "/ca.key", "-CAcreateserial", "-extfile", folder + "/server.ext", "-out",
       folder + "/server.crt"},
  };
  for (const std::vector<std::string> &step : steps) {
    ProgramRun run = runProgram(step);
    if (run.exitCode != 0) return run.output;
  }
  return "";
}

}  // namespace server_test
