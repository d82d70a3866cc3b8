// Private to memctrl, modules/file and modules/cb: the state that the layers
// above memctrl keep in a context (<talivo/memctrl.h>, "Contexts").  memctrl
// holds it without knowing its types; each layer names its slot and makes
// its state on first use, on the calling thread.
#ifndef TALIVO_MEMCTRL_CONTEXT_H
#define TALIVO_MEMCTRL_CONTEXT_H

#include <memory>

namespace talivo::detail {

struct LayerState {
  virtual ~LayerState() = default;
};

// The layers that keep state in a context.
enum class LAYER : int { Cluster, Threads, Files, Count };

// The slot of `layer` in the context bound to the calling thread, or in the
// default context when none is.
std::unique_ptr<LayerState>& LayerSlot(LAYER layer);

template <class State>
State& LayerStateOf(LAYER layer) {
  std::unique_ptr<LayerState>& slot = LayerSlot(layer);
  if (!slot) slot = std::make_unique<State>();
  return static_cast<State&>(*slot);
}

}  // namespace talivo::detail

#endif  // TALIVO_MEMCTRL_CONTEXT_H
