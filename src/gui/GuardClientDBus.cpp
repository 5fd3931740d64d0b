// The guard client over the system bus (Qt D-Bus): the list is sent without waiting for
// the answer, and the guard's arrival and departure are watched on the bus.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>

#include "GuardClient.h"

namespace vivuve {

namespace {
const QString kService = QStringLiteral(VIVUVE_APP_ID ".Guard1");
const QString kPath = QStringLiteral("/") + QString(kService).replace('.', '/');
}  // namespace

struct GuardClient::Bus {
  QDBusConnection connection = QDBusConnection::systemBus();
  QDBusServiceWatcher* watcher = nullptr;  // owned by the client
};

GuardClient::GuardClient(QObject* parent) : QObject(parent), bus_(std::make_unique<Bus>()) {
  if (!bus_->connection.isConnected()) {
    bus_.reset();  // no system bus: nothing to tell anyone
    return;
  }
  bus_->watcher = new QDBusServiceWatcher(
      kService, bus_->connection,
      QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
      this);
  connect(bus_->watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { Send(); });
  connect(bus_->watcher, &QDBusServiceWatcher::serviceUnregistered, this,
          [this] { SetHolds(false); });
}

GuardClient::~GuardClient() = default;

void GuardClient::SetList(const std::vector<std::string>& names) {
  if (names == names_ && (holds_ || names.empty())) return;
  names_ = names;
  Send();
}

void GuardClient::Send() {
  if (!bus_) return;
  // D-Bus strings are UTF-8: a name that is not cannot be sent, and stays the tray
  // program's own to act on.
  QStringList list;
  for (const std::string& name : names_) {
    const QByteArray bytes = QByteArray::fromStdString(name);
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() == bytes) list.push_back(text);
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("SetUserBlacklist"));
  call << list;
  // A guard that is not there answers at once with an error from the bus.
  const unsigned id = ++sent_;
  const bool whole = list.size() == static_cast<qsizetype>(names_.size());
  auto* watcher = new QDBusPendingCallWatcher(bus_->connection.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, id, whole, empty = list.isEmpty()](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            if (id != sent_) return;  // a newer list is on its way
            const QDBusPendingReply<> reply = *done;
            SetHolds(!reply.isError() && !empty && whole);
          });
}

void GuardClient::SetHolds(bool holds) {
  if (holds == holds_) return;
  holds_ = holds;
  emit HoldsChanged(holds);
}

}  // namespace vivuve
