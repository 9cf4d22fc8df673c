/*
 * Loads a PEM certificate chain and private key through OpenSSL into one owning object. load()
 * fills a fresh Certificate step by step: the first certificate read becomes the leaf, later ones
 * go to the chain, then the key is read and checked against the leaf. The caller gets the object
 * only after that check; on an early return the destructor releases whatever was already loaded.
 */
#include "http/certificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

namespace quarlo::http {

// Must stay above ~Certificate: deleting through unique_ptr<Chain> needs the complete type.
struct Certificate::Chain {
  std::vector<X509*> certs;
  ~Chain() {
    for (X509* c : certs) X509_free(c);
  }
};

namespace {

struct BioCloser {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioCloser>;

util::Result<BioPtr> openFile(const std::string& path) {
  // fopen first, for an errno the caller can recognise (ENOENT and friends).
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return util::Fail(util::Error::FromErrno(errno, "open " + path));
  // With BIO_CLOSE the BIO takes over the FILE and closes it when freed; only if no BIO was made
  // must fclose be called here.
  BIO* b = BIO_new_fp(f, BIO_CLOSE);
  if (!b) {
    std::fclose(f);
    return util::Fail(util::Error("open " + path + ": out of memory"));
  }
  return BioPtr(b);
}

// Never prompt for a pass phrase: an encrypted key simply fails to load.
int noPassword(char*, int, int, void*) { return 0; }

}  // namespace

Certificate::~Certificate() {
  X509_free(leaf_);
  EVP_PKEY_free(key_);
}

size_t Certificate::chainLength() const { return chain_ ? chain_->certs.size() : 0; }
// Index 0 is the first certificate after the leaf; an index past the end throws std::out_of_range.
X509* Certificate::chainAt(size_t i) const { return chain_->certs.at(i); }

util::Result<std::shared_ptr<const Certificate>> Certificate::load(const std::string& certFile,
                                                                   const std::string& keyFile) {
  std::shared_ptr<Certificate> c(new Certificate());
  c->chain_ = std::make_unique<Chain>();
  {
    auto bio = openFile(certFile);
    if (!bio) return util::Fail(bio.error());
    while (X509* x = PEM_read_bio_X509(bio->get(), nullptr, noPassword, nullptr)) {
      if (!c->leaf_) {
        c->leaf_ = x;
      } else {
        c->chain_->certs.push_back(x);
      }
    }
    // Reading past the last certificate leaves an error in this thread's OpenSSL queue, which
    // later calls could mistake for their own.
    ERR_clear_error();
    if (!c->leaf_)
      return util::Fail(util::Error("tls: failed to find any PEM data in certificate input"));
  }
  {
    auto bio = openFile(keyFile);
    if (!bio) return util::Fail(bio.error());
    c->key_ = PEM_read_bio_PrivateKey(bio->get(), nullptr, noPassword, nullptr);
    ERR_clear_error();
    if (!c->key_) return util::Fail(util::Error("tls: failed to find any PEM data in key input"));
  }
  if (X509_check_private_key(c->leaf_, c->key_) != 1) {
    ERR_clear_error();
    return util::Fail(util::Error("tls: private key does not match public key"));
  }
  return std::shared_ptr<const Certificate>(std::move(c));
}

int64_t Certificate::notAfter() const {
  const ASN1_TIME* t = leaf_ != nullptr ? X509_get0_notAfter(leaf_) : nullptr;
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  // timegm reads the fields as UTC; mktime would apply the local time zone.
  return static_cast<int64_t>(::timegm(&tm));
}

}  // namespace quarlo::http
