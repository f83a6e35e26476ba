#include "platform/ipc/Server.h"

#include "platform/ipc/Payload.h"
#include "platform/notify/NotificationCenter.h"

namespace platform::ipc {

SelectorTable& SelectorTable::add(const std::string& selector, Handler handler) {
  handlers_[selector] = std::move(handler);
  return *this;
}

const SelectorTable::Handler* SelectorTable::find(const std::string& selector) const {
  auto it = handlers_.find(selector);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> SelectorTable::selectors() const {
  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

struct Server::Client {
  std::uint64_t id = 0;
  std::shared_ptr<FrameChannel> channel;
  bool authenticated = false;
};

Server::Server(RunLoop& loop, SelectorTable root, ServerOptions options)
    : loop_(loop), root_(std::move(root)), options_(std::move(options)) {}

Server::~Server() {
  *alive_ = false;
  invalidate();
}

bool Server::registerName(const std::string& name, NameClaim::Failure* failure) {
  auto claimed = NameClaim::claim(name, failure);
  if (!claimed) return false;
  claim_ = std::move(claimed);
  std::weak_ptr<bool> alive = alive_;
  acceptWatch_ = loop_.watchReadable(claim_->listener(), [this, alive] {
    if (alive.lock() && *alive.lock()) acceptClients();
  });
  return true;
}

void Server::invalidate() {
  acceptWatch_.cancel();
  claim_.reset();
  auto clients = std::move(clients_);
  clients_.clear();
  for (auto& [id, client] : clients) client->channel->close();
}

void Server::acceptClients() {
  while (claim_) {
    UniqueFd fd = acceptStream(claim_->listener());
    if (!fd) return;
    auto client = std::make_shared<Client>();
    client->id = nextClient_++;
    client->channel = std::make_shared<FrameChannel>(std::move(fd));
    clients_[client->id] = client;
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<Client> weakClient = client;
    client->channel->start(
        loop_,
        [this, alive, weakClient](Frame frame) {
          auto live = alive.lock();
          auto c = weakClient.lock();
          if (live && *live && c) handleFrame(c, std::move(frame));
        },
        [this, alive, id = client->id] {
          auto live = alive.lock();
          if (live && *live) dropClient(id);
        });
  }
}

void Server::dropClient(std::uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  auto client = it->second;
  clients_.erase(it);
  client->channel->close();
  Notification died;
  died.name = kConnectionDidDieNotification;
  died.sender = client.get();
  NotificationCenter::local().post(died);
}

void Server::sendException(Client& client, std::uint64_t sequence, const std::string& name,
                           const std::string& reason) {
  Frame answer;
  answer.kind = Frame::Kind::Exception;
  answer.sequence = sequence;
  answer.payload = encodeExceptionPayload(name, reason);
  client.channel->send(
      answer, std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.replyTimeout));
}

void Server::handleFrame(const std::shared_ptr<Client>& client, Frame frame) {
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.replyTimeout);
  if (!client->authenticated) {
    if (frame.kind != Frame::Kind::Handshake || !options_.authentication.accepts(frame.payload)) {
      // Sequence 0 marks a refusal of the connection, not of one call.
      sendException(*client, 0, kFailedAuthenticationException, "client's authentication data was refused");
      dropClient(client->id);
      return;
    }
    client->authenticated = true;
    Frame hello;
    hello.kind = Frame::Kind::Handshake;
    hello.payload = options_.authentication.ownData;
    // A failed send closes the channel, whose close then drops the client
    // after the frames that already arrived.
    client->channel->send(hello, deadline);
    return;
  }
  if (frame.kind != Frame::Kind::Call && frame.kind != Frame::Kind::OneWayCall) return;
  const bool oneWay = frame.kind == Frame::Kind::OneWayCall;
  const auto* handler = root_.find(frame.selector);
  if (!handler) {
    if (!oneWay)
      sendException(*client, frame.sequence, kInvalidArgumentException,
                    "selector not in the protocol: " + frame.selector);
    return;
  }
  auto arguments = decodePayload(frame.payload);
  if (!arguments) {
    if (!oneWay) sendException(*client, frame.sequence, kInvalidArgumentException, "undecodable arguments");
    return;
  }
  CallContext context;
  context.selector = frame.selector;
  context.oneWay = oneWay;
  if (client->channel->peer()) context.peer = *client->channel->peer();
  context.connection = client->id;
  Value result;
  try {
    result = (*handler)(*arguments, context);
  } catch (const Exception& e) {
    if (!oneWay) sendException(*client, frame.sequence, e.name(), e.reason());
    return;
  } catch (const std::exception& e) {
    if (!oneWay) sendException(*client, frame.sequence, kGenericException, e.what());
    return;
  }
  if (oneWay) return;
  Frame reply;
  reply.kind = Frame::Kind::Reply;
  reply.sequence = frame.sequence;
  reply.payload = encodePayload({result});
  client->channel->send(reply, deadline);
}

}  // namespace platform::ipc
