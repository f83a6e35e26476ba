/*
 * Serves calls from socket clients on one run loop. registerName claims the name and starts an
 * acceptor, which hands each connection to acceptClient; that puts it under its limits and starts
 * its channel. Frames then reach handleFrame, which passes them to authenticate until the
 * handshake succeeds and to serve afterwards, and serve looks the selector up in the table and
 * sends the reply. Callbacks hold only weak references to the alive flag and the client, and check
 * them before touching the server, so they may fire after either is gone.
 */
#include "platform/ipc/Server.h"

#include <stdexcept>

#include "platform/asl/Asl.h"
#include "platform/ipc/Payload.h"
#include "platform/ipc/SocketLog.h"
#include "platform/ipc/UserAccounts.h"
#include "platform/notify/NotificationCenter.h"

namespace platform::ipc {

// Adding a selector again replaces its entry, even one made by addEncoded, so a selector has one
// handler of one kind.
SelectorTable& SelectorTable::add(const std::string& selector, Handler handler) {
  handlers_[selector] = Entry{std::move(handler), nullptr};
  return *this;
}

SelectorTable& SelectorTable::addEncoded(const std::string& selector, EncodedHandler handler) {
  handlers_[selector] = Entry{nullptr, std::move(handler)};
  return *this;
}

// Null also for a selector that has only an encoded handler, which is why serve asks findEncoded
// next. The pointer leads into the table's own entry, so it must not be kept across a change to
// that entry.
const SelectorTable::Handler* SelectorTable::find(const std::string& selector) const {
  auto it = handlers_.find(selector);
  return it == handlers_.end() || !it->second.plain ? nullptr : &it->second.plain;
}

const SelectorTable::EncodedHandler* SelectorTable::findEncoded(const std::string& selector) const {
  auto it = handlers_.find(selector);
  return it == handlers_.end() || !it->second.encoded ? nullptr : &it->second.encoded;
}

std::vector<std::string> SelectorTable::selectors() const {
  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

// One connection, owned by clients_. Callbacks refer to it weakly: a strong reference in the
// channel's callbacks would form a cycle with the channel held here.
struct Server::Client {
  std::uint64_t id = 0;
  std::shared_ptr<FrameChannel> channel;
  bool authenticated = false;
  Timer handshakeDeadline;
  std::unique_ptr<UserAccounts::Ticket> ticket;  // counts it against its user
};

Server::Server(RunLoop& loop, SelectorTable root, ServerOptions options)
    : loop_(loop),
      root_(std::move(root)),
      options_(std::move(options)),
      unauthenticated_(std::make_shared<ByteBudget>(options_.unauthenticatedBytes)) {}

Server::~Server() {
  *alive_ = false;
  // The flag is already false here, so callbacks set off by these closes do nothing.
  invalidate();
}

bool Server::registerName(const std::string& name, NameClaim::Failure* failure, NameScope scope) {
  auto claimed = NameClaim::claim(name, failure, scope);
  if (!claimed) return false;
  claim_ = std::move(claimed);
  std::weak_ptr<bool> alive = alive_;
  acceptor_ =
      std::make_unique<Acceptor>(loop_, claim_->listener(), "\"" + name + "\"", [this, alive](UniqueFd fd) {
        auto live = alive.lock();
        return !live || !*live || acceptClient(std::move(fd));
      });
  // If accepting cannot start, the acceptor goes before the claim, because it was given the
  // claim's listening descriptor, and the name becomes free again.
  if (!acceptor_->start()) {
    if (failure) *failure = NameClaim::Failure::SystemError;
    acceptor_.reset();
    claim_.reset();
    return false;
  }
  return true;
}

void Server::invalidate() {
  if (acceptor_) acceptor_->stop();
  acceptor_.reset();
  claim_.reset();
  // The clients move to a local map first, so a close callback that reaches dropClient finds no
  // entry: the map being walked is not changed, and no death notification is posted for these
  // clients.
  auto clients = std::move(clients_);
  clients_.clear();
  for (auto& [id, client] : clients) client->channel->close();
}

bool Server::acceptClient(UniqueFd fd) {
  auto client = std::make_shared<Client>();
  client->channel = std::make_shared<FrameChannel>(std::move(fd));
  // A peer without credentials counts as ordinary: it gets the idle timeout but no ticket. Uid 0
  // takes a ticket too but has no idle timeout.
  const std::optional<PeerCredentials> peer = client->channel->peer();
  // No user holds more than its share of the process's descriptors.
  const bool ordinary = !peer || peer->uid != 0;
  if (peer) {
    bool refused = false, first = false;
    client->ticket = UserAccounts::forProcess().admit(peer->uid, &refused, &first);
    if (refused) {
      if (first)
        logSocketEvent(ASL_LEVEL_ERR, "Connections of uid %u refused: it holds %zu, its share of descriptors",
                       peer->uid, UserAccounts::connectionsPerUser());
      return true;  // the connection closes with the channel
    }
  }
  // Ids count upwards and are not reused, so a late close callback cannot drop a newer client.
  client->id = nextClient_++;
  // Until it has authenticated, a client may send only a small frame, and
  // what such clients have sent counts against one budget for them all.
  client->channel->setMaxFrameSize(kMaxHandshakeFrameSize);
  client->channel->setBudget(unauthenticated_);
  // Stored before the channel starts, since this map is what keeps the client alive once this
  // method returns and what dropClient searches.
  clients_[client->id] = client;
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<Client> weakClient = client;
  const std::uint64_t id = client->id;
  client->handshakeDeadline = loop_.addTimer(
      std::chrono::duration_cast<Clock::duration>(options_.handshakeTimeout), false, [alive, weakClient] {
        auto live = alive.lock();
        auto c = weakClient.lock();
        if (live && *live && c && !c->authenticated) c->channel->close();  // the close drops it
      });
  ChannelLimits limits;
  limits.frameTimeout = options_.frameTimeout;
  limits.sendTimeout = options_.replyTimeout;
  limits.maxQueuedBytes = options_.maxQueuedBytes;
  // An ordinary user's connection that neither sends nor awaits anything
  // only holds a descriptor.
  if (ordinary) limits.idleTimeout = options_.frameTimeout;
  return client->channel->start(
      loop_,
      [this, alive, weakClient](Frame frame) {
        auto live = alive.lock();
        auto c = weakClient.lock();
        if (live && *live && c) handleFrame(c, std::move(frame));
      },
      [this, alive, id] {
        auto live = alive.lock();
        if (live && *live) dropClient(id);
      },
      limits);
}

void Server::dropClient(std::uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  auto client = it->second;
  // Erased before the close, so a close callback that comes back here returns early and the
  // notification is posted once. The local pointer keeps the client alive as the notification's
  // sender.
  clients_.erase(it);
  client->channel->close();
  Notification died;
  died.name = kConnectionDidDieNotification;
  died.sender = client.get();
  try {
    NotificationCenter::local().post(died);
  } catch (...) {
    // An observer's failure must not end the server's loop.
  }
}

void Server::sendFrame(Client& client, Frame frame) {
  // A client whose queue passes its bound is closed by the channel, and the
  // close then drops it after the frames that already arrived.
  const std::uint64_t sequence = frame.sequence;
  // A reply over the size limit is replaced by a short exception with the same sequence, so the
  // caller still gets an answer to that call. The sequence is copied beforehand because the frame
  // is moved away.
  try {
    client.channel->post(std::move(frame));
  } catch (const std::length_error&) {
    Frame refusal;
    refusal.kind = Frame::Kind::Exception;
    refusal.sequence = sequence;
    refusal.payload = encodeExceptionPayload(kGenericException, "the reply is too large to send");
    client.channel->post(std::move(refusal));
  }
}

void Server::sendException(Client& client, std::uint64_t sequence, const std::string& name,
                           const std::string& reason) {
  Frame answer;
  answer.kind = Frame::Kind::Exception;
  answer.sequence = sequence;
  answer.payload = encodeExceptionPayload(name, reason);
  sendFrame(client, std::move(answer));
}

void Server::handleFrame(const std::shared_ptr<Client>& client, Frame frame) {
  if (!client->authenticated) {
    // The first frame decides: anything but an accepted handshake drops the client. The shared
    // pointer passed in keeps the client valid while authenticate does so.
    authenticate(*client, frame);
    return;
  }
  // Other kinds, such as a second handshake, are ignored once the client is authenticated.
  if (frame.kind != Frame::Kind::Call && frame.kind != Frame::Kind::OneWayCall) return;
  serve(*client, std::move(frame));
}

void Server::authenticate(Client& client, const Frame& frame) {
  if (frame.kind != Frame::Kind::Handshake || !options_.authentication.accepts(frame.payload)) {
    // Sequence 0 marks a refusal of the connection, not of one call.
    sendException(client, 0, kFailedAuthenticationException, "client's authentication data was refused");
    dropClient(client.id);
    return;
  }
  client.authenticated = true;
  client.handshakeDeadline.invalidate();
  // The limit is raised before the answer goes out, since a client may send a full-size call as
  // soon as it has read it.
  client.channel->setMaxFrameSize(kMaxFrameSize);
  // The frames a user's connections have begun count together.
  const std::optional<PeerCredentials> peer = client.channel->peer();
  client.channel->setBudget(peer ? UserAccounts::forProcess().partialFrames(peer->uid) : nullptr);
  Frame hello;
  hello.kind = Frame::Kind::Handshake;
  hello.payload = options_.authentication.ownData;
  sendFrame(client, std::move(hello));
}

// Runs the call to its end on the loop, so a slow handler holds up the other clients. The selector
// is checked before the arguments are decoded, and a one-way call that fails either check is
// dropped without an answer.
void Server::serve(Client& client, Frame frame) {
  const bool oneWay = frame.kind == Frame::Kind::OneWayCall;
  const auto* handler = root_.find(frame.selector);
  const auto* encoded = handler ? nullptr : root_.findEncoded(frame.selector);
  if (!handler && !encoded) {
    if (!oneWay)
      sendException(client, frame.sequence, kInvalidArgumentException,
                    "selector not in the protocol: " + frame.selector);
    return;
  }
  auto arguments = decodePayload(frame.payload);
  if (!arguments) {
    if (!oneWay) sendException(client, frame.sequence, kInvalidArgumentException, "undecodable arguments");
    return;
  }
  CallContext context;
  context.selector = frame.selector;
  context.oneWay = oneWay;
  if (client.channel->peer()) context.peer = *client.channel->peer();
  context.connection = client.id;
  Frame reply;
  reply.kind = Frame::Kind::Reply;
  reply.sequence = frame.sequence;
  try {
    if (encoded) {
      const SelectorTable::EncodedResult result = (*encoded)(*arguments, context);
      // Returns before the result is looked at, so a one-way call may leave it empty. For a call
      // that awaits a reply, an empty result becomes a generic exception through the handlers
      // below.
      if (oneWay) return;
      if (!result) throw std::logic_error("no encoded result");
      reply.payload = *result;
    } else {
      std::vector<Value> results;
      results.push_back((*handler)(*arguments, context));
      if (oneWay) return;
      // Encoding stays inside the try: a result with a null nested in a collection makes
      // encodePayload throw, and the caller then receives that as an exception.
      reply.payload = encodePayload(results);
    }
  } catch (const Exception& e) {
    // A refused one-way call is answered too: the caller's next call passes
    // over the answer, and a client that never reads is bounded by its queue.
    sendException(client, frame.sequence, e.name(), e.reason());
    return;
  } catch (const std::exception& e) {
    if (!oneWay) sendException(client, frame.sequence, kGenericException, e.what());
    return;
  } catch (...) {
    if (!oneWay) sendException(client, frame.sequence, kGenericException, "unknown exception");
    return;
  }
  // Outside the try, so a failure to send is not reported as the handler's own.
  sendFrame(client, std::move(reply));
}

}  // namespace platform::ipc
