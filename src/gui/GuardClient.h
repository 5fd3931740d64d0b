// The tray program's side of the system guard: the user's blacklist handed to a guard
// on the system bus, which then refuses those programs before they start for this user.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <vector>

namespace vivuve {

// Hands the user's list to the guard whenever it changes and whenever a guard comes
// onto the bus; tells when the guard holds a list of this user's (a non-empty list it
// accepted, and it refuses execs before they run) and when it no longer does (it left
// the bus, refused the list, or only ends programs after they started). Without a
// system bus or a guard it does nothing and says nothing; nothing it does waits for the
// bus.
class GuardClient : public QObject {
  Q_OBJECT

 public:
  explicit GuardClient(QObject* parent = nullptr);
  ~GuardClient() override;

  // The names the guard should refuse for this user: the blacklist while watching is
  // on, nothing while it is off.
  void SetList(const std::vector<std::string>& names);

  bool Holds() const { return holds_; }
  // A list handed over waits for the guard's answer.
  bool Pending() const { return pending_; }

 signals:
  void HoldsChanged(bool holds);
  // The guard refused a start of this user's: the file's name and why (a source of
  // SystemGuardBusContract.h).
  void Refused(const QString& name, const QString& source);

 private:
  void Send();
  void SetHolds(bool holds);

  struct Bus;
  std::unique_ptr<Bus> bus_;  // the platform's; nullptr: no system bus on this platform
  std::vector<std::string> names_;
  bool holds_ = false;
  bool pending_ = false;
};

}  // namespace vivuve
