// Signed packages: the publisher's key, the signature beside the package,
// and the refusal of an older version in an update.
#include <algorithm>
#include <string>

#include "engine/install_manifest.h"
#include "engine/installer.h"
#include "engine/transfer_retry.h"
#include "engine/version_file.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/text_utils.h"

void Installer::InitVerifier() {
  if (!VerifiesPackages()) {
    LogMessage(
        "Installer::InitVerifier(): No publisher key: packages are installed "
        "without verification");
    return;
  }
  std::string error;
  if (!verifier.SetPublicKey(settings.publicKey, &error))
    LogError("Installer::InitVerifier(): The publisher key is unusable: %s",
             error.c_str());
}

std::string Installer::NotVerifiedText() const {
  std::string publisher = settings.publisher;
  if (publisher.empty())
    publisher = "its publisher";
  // "Inc." ends the sentence itself; a second full stop would read as a
  // typing error.
  const char* stop = publisher.back() == '.' ? "" : ".";
  return FormatText(
      "The downloaded package could not be verified as coming from %s%s "
      "Nothing was changed.",
      publisher.c_str(), stop);
}

bool Installer::RefusesUnversioned() {
  if (!VerifiesPackages() || latestVersion > 0)
    return false;
  LogError(
      "Installer::StartPackage(): Refused the offer: it names no version, "
      "and a signed package must carry one");
  failureText = NotVerifiedText();
  return true;
}

bool Installer::RefusesRollback() {
  if (!VerifiesPackages())
    return false;
  // Whatever the mode: a plain run over an installation replaces it as an
  // update does. Either record may be missing or damaged; the higher one
  // that reads counts.
  const int32_t installed =
      std::max(ReadVersionFile(topicDir), RecordedVersion(topicDir));
  if (installed <= 0 || latestVersion >= installed)
    return false;
  LogError(
      "Installer::StartPackage(): Refused version %i: version %i is "
      "installed, and an installation never goes back",
      latestVersion, installed);
  // The offer is signed and may well be the publisher's: what is wrong is
  // its age, and the user should hear that.
  failureDetail = FormatText(
      "Version %i is installed, and the web service offered version %i, "
      "which is older. An installation never goes back to an older "
      "version; nothing was changed.",
      static_cast<int>(installed), static_cast<int>(latestVersion));
  return true;
}

bool Installer::SignatureIsMissing(const TransferResult& fetched) {
  // The server says there is none (404, 403...), or what it sent is far
  // too large to be one: no signature, so no verification.
  if (fetched.kind == TransferResult::Kind::kTooLong)
    return true;
  return fetched.kind == TransferResult::Kind::kHttpStatus &&
         fetched.status >= 400 && fetched.status < 500 &&
         !IsTransient(fetched);
}

void Installer::NoteSignatureFetchFailure(const TransferResult& fetched,
                                          const Download& job) {
  if (fetched.kind == TransferResult::Kind::kSignInPage) {
    // Not the publisher's fault, nor a forgery: the network's own page.
    NoteTransferFailure(fetched, job);
    return;
  }
  const NetworkFailure& failure = fetched.failure;
  if (failure.kind == NetworkFailure::Kind::kTimedOut && !failure.atProxy &&
      fetched.requestSent) {
    failureDetail = FormatText(
        "The signature beside the package did not arrive within %i seconds; "
        "the connection may be too slow. Try again later.",
        static_cast<int>(signatureDeadlineSeconds));
    return;
  }
  failureDetail = "The signature beside the package could not be fetched. " +
                  ExplainNetworkFailure(failure, "the package server");
}

bool Installer::VerifyPackage(const Download& job) {
  const std::string file_name = FileNameOf(job.localPath);
  if (!VerifiesPackages()) {
    LogMessage("Not verified: no publisher key; %s version %i installed as is",
               file_name.c_str(), latestVersion);
    return true;
  }
  std::string signature;
  const TransferResult fetched =
      transfer_->FetchSignature(packageRequestUrl, kMaxSignatureBytes,
                                signatureDeadlineSeconds, &signature);
  if (!fetched.ok()) {
    if (stopping || fetched.kind == TransferResult::Kind::kStopped)
      return false;
    LogError("Installer::VerifyPackage(): No signature for %s: %s",
             file_name.c_str(), fetched.detail.c_str());
    // "Could not be verified" is for a check that failed; a signature that
    // could not be fetched is the network's or the server's doing.
    if (SignatureIsMissing(fetched))
      failureText = NotVerifiedText();
    else
      NoteSignatureFetchFailure(fetched, job);
    return false;
  }
  const std::string failed =
      verifier.Verify(signature, job.localPath, file_name, latestVersion);
  if (!failed.empty()) {
    LogError(
        "Installer::VerifyPackage(): %s version %i is refused, the check "
        "that failed: %s",
        file_name.c_str(), latestVersion, failed.c_str());
    failureText = NotVerifiedText();
    return false;
  }
  LogMessage(
      "Package verified: signed by the publisher's key for file %s version %i",
      file_name.c_str(), latestVersion);
  return true;
}
