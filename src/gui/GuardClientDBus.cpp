// The guard client over the system bus: the core's sd-bus connection, driven by the
// window's event loop. Nothing waits for the bus, neither the connection's set-up nor a
// call: a system bus that accepts connections and never answers holds up neither the
// window nor the watch.
//
// Qt D-Bus is not used for this: in Qt 6 every connection is set up and served by one
// thread of the library's own, and setting one up waits there for the bus's answer to
// Hello (libdbus's dbus_bus_register) while the thread that asked waits too.
// QDBusConnection::systemBus() in the window's constructor held the window and its watch
// cycles for 25 s. Moved to a thread of our own, the same wait still stops every other
// connection the program makes with Qt D-Bus: with Qt 6.4, QDBusConnection::sessionBus()
// on the main thread (as the tray icon and accessibility use it) was seen to wait more
// than 40 s while another thread connected to a bus that never answered.
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <utility>

#include "GuardClient.h"
#include "SystemGuardConnection.h"

namespace vivuve {

namespace {
// A connection that is lost or cannot be made is tried again after this long: the
// system bus may start after the program, or restart.
constexpr std::chrono::seconds kReconnectDelay{30};
}  // namespace

struct GuardClient::Bus {
  explicit Bus(GuardClient& c) : client(c) {}

  void Connect();
  void Pump();
  void Arm();
  void Disconnected();

  GuardClient& client;
  // Declared before the notifiers, which go first.
  std::unique_ptr<SystemGuardConnection> connection;
  std::unique_ptr<QSocketNotifier> readable;
  std::unique_ptr<QSocketNotifier> writable;
  QTimer* due = nullptr;        // Process() regardless of the descriptor; a child
  QTimer* reconnect = nullptr;  // a child
};

GuardClient::GuardClient(QObject* parent) : QObject(parent), bus_(std::make_unique<Bus>(*this)) {
  bus_->due = new QTimer(this);
  bus_->due->setSingleShot(true);
  connect(bus_->due, &QTimer::timeout, this, [this] { bus_->Pump(); });
  bus_->reconnect = new QTimer(this);
  bus_->reconnect->setSingleShot(true);
  bus_->reconnect->setInterval(kReconnectDelay);
  connect(bus_->reconnect, &QTimer::timeout, this, [this] { bus_->Connect(); });
  bus_->Connect();
}

GuardClient::~GuardClient() = default;

void GuardClient::Bus::Connect() {
  auto made = std::make_unique<SystemGuardConnection>(SystemGuardConnection::Handlers{
      [this] { client.Send(); }, [this] { client.SetHolds(false); },
      [this](const std::string& name, const std::string& source) {
        emit client.Refused(
            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
            QString::fromUtf8(source.data(), static_cast<qsizetype>(source.size())));
      }});
  if (!made->Open() || made->Descriptor() < 0) {
    reconnect->start();  // no system bus to talk to, for now
    return;
  }
  connection = std::move(made);
  const auto fd = static_cast<qintptr>(connection->Descriptor());
  readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  QObject::connect(readable.get(), &QSocketNotifier::activated, &client, [this] { Pump(); });
  QObject::connect(writable.get(), &QSocketNotifier::activated, &client, [this] { Pump(); });
  // A connection made again hands over the list the guard lost with the old one.
  if (!client.names_.empty()) client.Send();
  Arm();
}

void GuardClient::Bus::Pump() {
  if (!connection) return;
  connection->Process();
  if (!connection->IsOpen()) {
    Disconnected();
    return;
  }
  Arm();
}

void GuardClient::Bus::Arm() {
  writable->setEnabled(connection->WantsToWrite());
  const int timeout = connection->TimeoutMs();
  if (timeout < 0) {
    due->stop();
  } else {
    due->start(timeout);
  }
}

void GuardClient::Bus::Disconnected() {
  // Called from a notifier's own signal: the notifiers are disabled now, deleted later.
  for (auto* notifier : {&readable, &writable}) {
    (*notifier)->setEnabled(false);
    (*notifier).release()->deleteLater();
  }
  due->stop();
  connection.reset();
  client.pending_ = false;
  client.SetHolds(false);
  reconnect->start();
}

void GuardClient::SetList(const std::vector<std::string>& names) {
  if (names == names_ && (holds_ || names.empty())) return;
  names_ = names;
  Send();
}

void GuardClient::Send() {
  if (!bus_->connection) return;
  // D-Bus strings are UTF-8: a name that is not cannot be sent, and stays the tray
  // program's own to act on.
  std::vector<std::string> list;
  for (const std::string& name : names_) {
    const QByteArray bytes = QByteArray::fromStdString(name);
    if (QString::fromUtf8(bytes).toUtf8() == bytes) list.push_back(name);
  }
  const bool whole = list.size() == names_.size();
  // Held only where the guard refuses the programs before they run: a guard that can
  // only end them after they started (or that declined the list) leaves the watch here.
  pending_ = bus_->connection->HandOver(list, [this, whole, empty = list.empty()](
                                                  SystemGuardConnection::HandOverOutcome outcome) {
    pending_ = false;
    SetHolds(outcome == SystemGuardConnection::HandOverOutcome::kRefusedBeforeStart && whole && !empty);
  });
  if (!pending_) SetHolds(false);
  bus_->Arm();
}

void GuardClient::SetHolds(bool holds) {
  if (holds == holds_) return;
  holds_ = holds;
  emit HoldsChanged(holds);
}

}  // namespace vivuve
