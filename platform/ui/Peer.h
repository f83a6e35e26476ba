#pragma once

// The toolkit side of one model object. The model calls `changed` after every
// change of its state; the peer reads the whole state again and shows it
// (so the order of changes never matters). Without a peer (tests, a program
// without a display) the model alone holds the state.
namespace platform::ui {

class Peer {
 public:
  virtual ~Peer() = default;
  virtual void changed() = 0;
};

}  // namespace platform::ui
