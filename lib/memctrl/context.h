// Private to memctrl, modules/file and modules/cb: the state that the layers
// above memctrl keep in a context (<talivo/memctrl.h>, "Contexts").  memctrl
// holds it without knowing its types; each layer names its slot and makes
// its state on first use, on the calling thread.
#ifndef TALIVO_MEMCTRL_CONTEXT_H
#define TALIVO_MEMCTRL_CONTEXT_H

namespace talivo::detail {

struct LayerState {
  virtual ~LayerState() = default;
};

// The layers that keep state in a context.
enum class LAYER : int { Cluster, Threads, Files, Search, Count };

// The state of `layer` in the context bound to the calling thread (the
// default context when none is), made by `make` on first use.  Safe from
// several threads of one context at once (the workers of a region), so that
// whichever asks first makes it.
using LayerMaker = LayerState* (*)();
LayerState& LayerOf(LAYER layer, LayerMaker make);

template <class State>
State& LayerStateOf(LAYER layer) {
  return static_cast<State&>(LayerOf(layer, []() -> LayerState* { return new State(); }));
}

}  // namespace talivo::detail

#endif  // TALIVO_MEMCTRL_CONTEXT_H
