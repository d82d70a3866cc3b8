// The extension module talivo._talivo: the library's records and operations
// on numpy arrays.  The Python package (talivo/__init__.py) checks and
// converts its arguments and gives this module C-contiguous arrays of
// uint8, uint16 or int32 elements only.
//
// Every Python thread calls the library in a context of its own
// (<talivo/memctrl.h>), so that calls from several threads run at once, each
// with the GIL released; a call made from inside another (a progress
// callback that calls the module) gets a context of its own as well.  The
// contexts' error handler throws talivo::Error, which becomes the Python
// exception of its kind; warnings are collected and raised as Python
// warnings after the call.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <talivo/cb.h>
#include <talivo/cluster.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace py = pybind11;

namespace talivo::python {
namespace {

// The context of one depth of calls on one thread, with the warnings of its
// call.
struct CallContext {
  CallContext();
  ~CallContext() { FreeContext(context); }
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;
  CONTEXT* context;
  std::vector<std::string> warnings;
};

void CollectWarning(const char* message, void* slot) {
  static_cast<CallContext*>(slot)->warnings.emplace_back(message);
}

CallContext::CallContext() : context(CreateContext()) {
  const ContextScope scope(context);
  SetErrorHandler(ThrowError);
  SetWarningHandler(CollectWarning, this);
}

thread_local std::vector<std::unique_ptr<CallContext>> callContexts;
thread_local std::size_t callDepth = 0;

CallContext& TakeCallContext() {
  if (callContexts.size() <= callDepth) callContexts.push_back(std::make_unique<CallContext>());
  CallContext& slot = *callContexts[callDepth++];
  slot.warnings.clear();
  return slot;
}

// The first statement of every function of the module that uses the
// library: binds the thread's context for this depth while the function
// runs, so that its records are made and released in it.
class Bound {
 public:
  Bound() : slot_(TakeCallContext()), scope_(slot_.context) {}
  ~Bound() { --callDepth; }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;
  CallContext& slot() { return slot_; }

 private:
  CallContext& slot_;
  ContextScope scope_;
};

// The library's work, with the GIL released.
class LibraryCall {
 private:
  py::gil_scoped_release release_;
};

// Issues the warnings of the current call (with the GIL held).
void IssueWarnings() {
  std::vector<std::string> warnings;
  warnings.swap(callContexts[callDepth - 1]->warnings);
  const py::object category = py::module_::import("talivo").attr("TalivoWarning");
  for (std::string& text : warnings) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    PyErr_WarnEx(category.ptr(), text.c_str(), 1);
  }
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
}

// ---- Records over arrays ----

// The elements of an array of one of the three widths, as ints.
struct Elements {
  py::buffer_info info;
  int width = 0;  // bytes per element of the array: 1, 2 or 4
  std::int64_t rows = 0;
  int dimension = 0;
};

Elements ElementsOf(const py::array& array) {
  Elements e{array.request(), static_cast<int>(array.itemsize()), 0, 0};
  e.rows = e.info.shape[0];
  e.dimension = static_cast<int>(e.info.shape[1]);
  return e;
}

// Copies `rows` vectors from `first` into `out` as ints.
void Widen(const Elements& e, std::int64_t first, std::int64_t rows, int* out) {
  const std::int64_t count = rows * e.dimension;
  const std::int64_t start = first * e.dimension;
  if (e.width == 1) {
    const auto* in = static_cast<const std::uint8_t*>(e.info.ptr) + start;
    std::copy(in, in + count, out);
  } else if (e.width == 2) {
    const auto* in = static_cast<const std::uint16_t*>(e.info.ptr) + start;
    std::copy(in, in + count, out);
  } else {
    const auto* in = static_cast<const std::int32_t*>(e.info.ptr) + start;
    std::copy(in, in + count, out);
  }
}

// A vector set over caller storage: the entries point into `elements`
// (int32 arrays in place, others widened), the frequencies copied.  It is
// never given to FreeCodebook.
struct BorrowedSet {
  CODEBOOK record{};
  std::vector<BOOKNODE> book;
  std::vector<int> widened;
};

void ShapeRecord(CODEBOOK& record, int type, int blockSizeX, int blockSizeY, int rows) {
  SetVerString(record.Versionstr, type);
  record.BlockSizeX = blockSizeX;
  record.BlockSizeY = blockSizeY;
  record.CodebookSize = rows;
  record.AllocatedSize = rows;
  record.BytesPerElement = 4;
}

// Entries [first, first + rows) of the array.  `freq` may be null (all 1).
void Borrow(BorrowedSet& set, const Elements& e, std::int64_t first, std::int64_t rows,
            const std::int32_t* freq, int type, int blockSizeX, int blockSizeY) {
  const int d = e.dimension;
  set.book.resize(static_cast<std::size_t>(rows));
  const int* elements;
  if (e.width == 4) {
    elements = static_cast<const int*>(e.info.ptr) + first * d;
  } else {
    set.widened.resize(static_cast<std::size_t>(rows * d));
    Widen(e, first, rows, set.widened.data());
    elements = set.widened.data();
  }
  std::int64_t total = 0;
  for (std::int64_t i = 0; i < rows; ++i) {
    const int f = freq != nullptr ? freq[first + i] : 1;
    set.book[static_cast<std::size_t>(i)] =
        BOOKNODE{const_cast<int*>(elements + i * d), f, nullptr};
    total += f;
  }
  ShapeRecord(set.record, type, blockSizeX, blockSizeY, static_cast<int>(rows));
  set.record.TotalFreq = static_cast<int>(std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX));
  set.record.Book = set.book.data();
}

// Records the library created, released when the holder goes.
struct OwnedCodebook {
  CODEBOOK record{};
  bool owned = false;
  ~OwnedCodebook() {
    if (owned) FreeCodebook(record);
  }
};

struct OwnedPartitioning {
  PARTITIONING record{};
  bool owned = false;
  ~OwnedPartitioning() {
    if (owned) FreePartitioning(record);
  }
};

std::string Text(const char* field) { return field; }

py::object Name(const char* name) {
  if (name == nullptr) return py::none();
  return py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(name, static_cast<Py_ssize_t>(std::strlen(name)), "surrogateescape"));
}

// The elements of a record as an array of the width its files use.
template <typename T>
py::array VectorsAs(const CODEBOOK& record) {
  const int d = VectorDimension(record);
  py::array_t<T> array(
      {static_cast<py::ssize_t>(record.CodebookSize), static_cast<py::ssize_t>(d)});
  T* out = array.mutable_data();
  for (int i = 0; i < record.CodebookSize; ++i)
    for (int k = 0; k < d; ++k)
      out[static_cast<std::int64_t>(i) * d + k] = static_cast<T>(record.Book[i].Vector[k]);
  return array;
}

py::array VectorsOf(const CODEBOOK& record) {
  const int width = record.BytesPerElement;
  if (width <= 1) return VectorsAs<std::uint8_t>(record);
  if (width == 2) return VectorsAs<std::uint16_t>(record);
  return VectorsAs<std::int32_t>(record);
}

// ---- Reading and writing ----

py::tuple ReadVectorSet(const std::string& path) {
  const Bound bound;
  OwnedCodebook set;
  {
    const LibraryCall call;
    ReadCodebook(path, set.record);
    set.owned = true;
  }
  IssueWarnings();
  const CODEBOOK& r = set.record;
  py::array_t<std::int32_t> freq(r.CodebookSize);
  py::list names;
  bool named = false;
  for (int i = 0; i < r.CodebookSize; ++i) {
    freq.mutable_data()[i] = r.Book[i].Freq;
    names.append(Name(r.Book[i].Name));
    named = named || r.Book[i].Name != nullptr;
  }
  const bool codebook = RecognizeVersionstr(r.Versionstr) == kFileTypeCodebook;
  return py::make_tuple(codebook ? "codebook" : "training set", VectorsOf(r), freq,
                        named ? py::object(names) : py::none(),
                        py::make_tuple(r.BlockSizeX, r.BlockSizeY), r.BytesPerElement,
                        py::make_tuple(r.Attribute1, r.Attribute2, r.Attribute3),
                        Text(r.Description), Text(r.Versionstr));
}

// A training set of n vectors of dimension 1 (elements 0, frequency 1),
// with the names, for the partitioning files, which look at nothing else.
void PlaceholderSet(OwnedCodebook& set, int n,
                    const std::vector<std::optional<std::string>>* names) {
  CreateNewTrainingSet(set.record, n, 1, 1, 1, 0, 0, 0, "");
  set.owned = true;
  for (int i = 0; i < n; ++i) {
    set.record.Book[i].Freq = 1;
    if (names != nullptr && (*names)[static_cast<std::size_t>(i)])
      ChangeVectorName(set.record.Book[i], (*names)[static_cast<std::size_t>(i)]->c_str());
  }
}

py::tuple ReadPartitioningFile(const std::string& path, int vectors) {
  const Bound bound;
  OwnedCodebook set;
  OwnedPartitioning partitioning;
  {
    const LibraryCall call;
    PlaceholderSet(set, vectors, nullptr);
    ReadPartitioning(path, partitioning.record, set.record);
    partitioning.owned = true;
  }
  IssueWarnings();
  const PARTITIONING& p = partitioning.record;
  py::array_t<std::int32_t> labels(p.TSsize);
  std::copy(p.Map, p.Map + p.TSsize, labels.mutable_data());
  return py::make_tuple(labels, p.PartitionCount, Text(p.Description));
}

void WriteVectorSet(const std::string& path, bool codebook, const py::array& vectors,
                    const py::array_t<std::int32_t>& freq,
                    const std::vector<std::optional<std::string>>& names, int blockSizeX,
                    int blockSizeY, int bytesPerElement, std::vector<int> attributes,
                    const std::string& description, bool overwrite) {
  const Bound bound;
  const Elements e = ElementsOf(vectors);
  const std::int32_t* f = freq.data();
  {
    const LibraryCall call;
    OwnedCodebook set;
    CreateNewTrainingSet(set.record, static_cast<int>(e.rows), blockSizeX, blockSizeY,
                         bytesPerElement, attributes[0], attributes[1], attributes[2],
                         description.c_str());
    set.owned = true;
    if (codebook) SetVerString(set.record.Versionstr, kFileTypeCodebook);
    for (std::int64_t i = 0; i < e.rows; ++i) {
      BOOKNODE& node = set.record.Book[i];
      Widen(e, i, 1, node.Vector);
      node.Freq = f[i];
      if (!names.empty() && names[static_cast<std::size_t>(i)])
        ChangeVectorName(node, names[static_cast<std::size_t>(i)]->c_str());
    }
    WriteCodebook(path, set.record, overwrite ? 1 : 0);
  }
  IssueWarnings();
}

// A partitioning of the placeholder set with every vector in its partition:
// each leaves partition 0 from the head of its list, in index order, before
// any joins its own, so that no move walks a list.
void FillPartitioning(const CODEBOOK& set, PARTITIONING& partitioning, int k,
                      const std::int32_t* labels) {
  CreateNewPartitioning(partitioning, set, k);
  const int n = set.CodebookSize;
  for (int v = 0; v < n; ++v) ChangePartition(set, partitioning, -1, v);
  for (int v = 0; v < n; ++v) ChangePartition(set, partitioning, labels[v], v);
}

void WritePartitioningFile(const std::string& path, const py::array_t<std::int32_t>& labels, int k,
                           const std::vector<std::optional<std::string>>& names,
                           const std::string& description, bool overwrite) {
  const Bound bound;
  const int n = static_cast<int>(labels.size());
  {
    const LibraryCall call;
    OwnedCodebook set;
    OwnedPartitioning partitioning;
    PlaceholderSet(set, n, names.empty() ? nullptr : &names);
    FillPartitioning(set.record, partitioning.record, k, labels.data());
    partitioning.owned = true;
    const std::size_t length = std::min<std::size_t>(description.size(), kTextFieldSize - 1);
    std::memcpy(partitioning.record.Description, description.data(), length);
    partitioning.record.Description[length] = '\0';
    WritePartitioning(path, partitioning.record, set.record, overwrite ? 1 : 0);
  }
  IssueWarnings();
}

// ---- Search, centroids, training ----

// The vectors searched at a time: the whole input, as the program searches a
// training set, up to 256 MiB of records (their nodes and widened elements;
// 2.9 million vectors of 16 elements); a larger input goes in pieces of that
// size, so that the working memory stays bounded and Ctrl-C is seen between
// pieces.  Each piece builds the search's index once.
constexpr std::int64_t kSearchBytes = std::int64_t{256} << 20;
constexpr std::int64_t kFewestSearchRows = 32768;

std::int64_t SearchRows(int dimension) {
  const std::int64_t perRow = std::int64_t{4} * dimension + std::int64_t{sizeof(BOOKNODE)} + 12;
  return std::max(kFewestSearchRows, kSearchBytes / perRow);
}

py::tuple Assign(const py::array& vectors, const py::array& codebook,
                 const py::array_t<std::int32_t>& codebookFreq, int threads) {
  const Bound bound;
  const Elements e = ElementsOf(vectors);
  const Elements c = ElementsOf(codebook);
  py::array_t<std::int32_t> labels(e.rows);
  py::array_t<std::int64_t> distances(e.rows);
  std::int32_t* label = labels.mutable_data();
  std::int64_t* distance = distances.mutable_data();
  const std::int32_t* freq = codebookFreq.data();
  // The codebook widened once for the whole call.
  BorrowedSet code;
  Borrow(code, c, 0, c.rows, freq, kFileTypeCodebook, c.dimension, 1);
  const std::int64_t pieceRows = SearchRows(e.dimension);
  for (std::int64_t first = 0; first == 0 || first < e.rows; first += pieceRows) {
    const std::int64_t rows = std::min(pieceRows, e.rows - first);
    {
      const LibraryCall call;
      SetThreadLimit(threads);
      BorrowedSet part;
      Borrow(part, e, first, rows, nullptr, kFileTypeTrainingSet, e.dimension, 1);
      const std::vector<int> start(static_cast<std::size_t>(rows), 0);
      FindNearestVectors(part.record, code.record, start,
                         std::span<int>(label + first, static_cast<std::size_t>(rows)),
                         std::span<std::int64_t>(distance + first, static_cast<std::size_t>(rows)));
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (rows == 0) break;
  }
  IssueWarnings();
  return py::make_tuple(labels, distances);
}

py::tuple Centroids(const py::array& vectors, const py::array_t<std::int32_t>& labels, int k,
                    const py::array_t<std::int32_t>& weights) {
  const Bound bound;
  const Elements e = ElementsOf(vectors);
  py::array_t<std::int32_t> codebook(
      {static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(e.dimension)});
  py::array_t<std::int32_t> freq(k);
  {
    const LibraryCall call;
    BorrowedSet set;
    Borrow(set, e, 0, e.rows, weights.data(), kFileTypeTrainingSet, e.dimension, 1);
    OwnedPartitioning partitioning;
    FillPartitioning(set.record, partitioning.record, k, labels.data());
    partitioning.owned = true;
    OwnedCodebook centroids;
    CreateNewCodebook(centroids.record, k, set.record);  // zeroed code vectors
    centroids.owned = true;
    GenerateOptimalCodebook(set.record, centroids.record, partitioning.record);
    for (int i = 0; i < k; ++i) {
      std::copy(centroids.record.Book[i].Vector, centroids.record.Book[i].Vector + e.dimension,
                codebook.mutable_data() + static_cast<std::int64_t>(i) * e.dimension);
      freq.mutable_data()[i] = centroids.record.Book[i].Freq;
    }
  }
  IssueWarnings();
  return py::make_tuple(codebook, freq);
}

// What the progress callback of a training needs.
struct Progress {
  py::object callback;  // None: no callback, but Ctrl-C still stops the training
  std::chrono::steady_clock::time_point begin;
  int iterations = 0;  // k-means iterations
};

const char* PhaseName(int phase) {
  switch (phase) {
    case kPhaseSeeding:
      return "seeding";
    case kPhaseKMeans:
      return "k-means";
    case kPhaseSwap:
      return "random swap";
    default:
      return "done";
  }
}

// Runs on the calling thread between the steps of the training; an
// exception of the callback (KeyboardInterrupt from Ctrl-C among them)
// leaves the training, which releases everything on its way out.
void ReportProgress(const TRAININGPROGRESS& progress, void* context) {
  Progress& state = *static_cast<Progress*>(context);
  if (progress.Phase == kPhaseKMeans) ++state.iterations;
  const py::gil_scoped_acquire acquire;
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  if (state.callback.is_none() || progress.Phase == kPhaseSeedingStep) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - state.begin).count();
  py::dict info;
  info["phase"] = PhaseName(progress.Phase);
  info["iteration"] = progress.Step;
  info["steps"] = progress.Steps;
  info["moved"] = progress.Moved;
  info["kept"] = progress.Kept;
  info["error"] = static_cast<double>(progress.Error);
  info["time"] = seconds;
  state.callback(info);
}

// The training options from their Python names, all in one place: a new
// option of the library gets its line here.
TRAININGOPTIONS TrainingOptionsFrom(const py::dict& given) {
  TRAININGOPTIONS options = DefaultTrainingOptions();
  for (const auto& [key, value] : given) {
    const std::string name = py::cast<std::string>(key);
    if (name == "k")
      options.CodebookSize = py::cast<int>(value);
    else if (name == "seed")
      options.Seed = py::cast<std::uint64_t>(value);
    else if (name == "method")
      options.Method = py::cast<int>(value);
    else if (name == "trials")
      options.Trials = py::cast<int>(value);
    else
      throw py::type_error("unknown training option " + name);
  }
  return options;
}

// ---- Processes joined by an mpi4py communicator ----

// The library's collective steps over an mpi4py communicator: each step
// takes the GIL and hands the library's own memory to MPI as a buffer.
struct ProcessGroup {
  py::object comm;  // an mpi4py Comm
  py::object mpi;   // the module mpi4py.MPI
  COMMUNICATOR record{};
  // The root of the one-byte broadcast that was the last step, if it was
  // one from another process: the library's wait for a process that reports
  // an error all of them share.
  int waitedFor = -1;
};

py::memoryview Bytes(const void* data, long bytes) {
  return py::memoryview::from_memory(const_cast<void*>(data), static_cast<py::ssize_t>(bytes));
}

void GroupSum(void* context, std::uint64_t* values, long count) {
  auto& group = *static_cast<ProcessGroup*>(context);
  group.waitedFor = -1;
  const py::gil_scoped_acquire acquire;
  group.comm.attr("Allreduce")(
      group.mpi.attr("IN_PLACE"),
      py::make_tuple(Bytes(values, count * static_cast<long>(sizeof *values)),
                     group.mpi.attr("UINT64_T")),
      group.mpi.attr("SUM"));
}

void GroupGather(void* context, const void* mine, long bytes, void* all) {
  auto& group = *static_cast<ProcessGroup*>(context);
  group.waitedFor = -1;
  const py::gil_scoped_acquire acquire;
  const py::object byte = group.mpi.attr("BYTE");
  group.comm.attr("Allgather")(py::make_tuple(Bytes(mine, bytes), byte),
                               py::make_tuple(Bytes(all, bytes * group.record.Size), byte));
}

void GroupBroadcast(void* context, void* data, long bytes, int root) {
  auto& group = *static_cast<ProcessGroup*>(context);
  {
    const py::gil_scoped_acquire acquire;
    group.comm.attr("Bcast")(py::make_tuple(Bytes(data, bytes), group.mpi.attr("BYTE")), root);
  }
  group.waitedFor = bytes == 1 && root != group.record.Rank ? root : -1;
}

void GroupSend(void* context, int to, const void* data, long bytes) {
  auto& group = *static_cast<ProcessGroup*>(context);
  group.waitedFor = -1;
  const py::gil_scoped_acquire acquire;
  group.comm.attr("Send")(py::make_tuple(Bytes(data, bytes), group.mpi.attr("BYTE")), to);
}

void GroupReceive(void* context, int from, void* data, long bytes) {
  auto& group = *static_cast<ProcessGroup*>(context);
  group.waitedFor = -1;
  const py::gil_scoped_acquire acquire;
  group.comm.attr("Recv")(py::make_tuple(Bytes(data, bytes), group.mpi.attr("BYTE")), from);
}

// Joins the library to the group while it lives (none: the process alone).
class Joined {
 public:
  explicit Joined(ProcessGroup* group) : joined_(group != nullptr) {
    if (joined_) SetCommunicator(&group->record);
  }
  ~Joined() {
    if (joined_) SetCommunicator(nullptr);
  }
  Joined(const Joined&) = delete;
  Joined& operator=(const Joined&) = delete;

 private:
  bool joined_;
};

// An error of a training on several processes, raised on every process.
// The library reports an error of the whole run on one process, which the
// programs end, while the others wait in a broadcast from it that never
// comes; here the reporter sends that broadcast and then its message, so
// that every process leaves with the same error.  (An error one process
// meets alone, such as exhausted memory, still leaves the others waiting.)
[[noreturn]] void ShareTheError(ProcessGroup& group, const talivo::Error& error) {
  int root = group.waitedFor;
  if (root < 0) {
    root = group.record.Rank;
    char release = 0;
    GroupBroadcast(&group, &release, 1, root);
  }
  std::string message = error.what();
  std::uint64_t length = message.size();
  GroupBroadcast(&group, &length, sizeof length, root);
  message.resize(static_cast<std::size_t>(length));
  GroupBroadcast(&group, message.data(), static_cast<long>(length), root);
  throw talivo::Error(error.Kind(), message);
}

py::tuple Train(const py::array& vectors, const py::array_t<std::int32_t>& weights, int blockSizeX,
                int blockSizeY, int bytesPerElement, const std::vector<int>& attributes,
                const py::dict& given, const py::object& init, int threads,
                const py::object& callback, const py::object& comm) {
  const Bound bound;
  const Elements e = ElementsOf(vectors);
  std::optional<ProcessGroup> group;
  if (!comm.is_none()) {
    group.emplace();
    group->comm = comm;
    group->mpi = py::module_::import("mpi4py.MPI");
    group->record = COMMUNICATOR{py::cast<int>(comm.attr("Get_rank")()),
                                 py::cast<int>(comm.attr("Get_size")()),
                                 &*group,
                                 GroupSum,
                                 GroupGather,
                                 GroupBroadcast,
                                 GroupSend,
                                 GroupReceive};
  }
  TRAININGOPTIONS options = TrainingOptionsFrom(given);
  // A start from given code vectors: a record over the caller's array.
  BorrowedSet start;
  if (!init.is_none()) {
    const Elements s = ElementsOf(py::cast<py::array>(init));
    Borrow(start, s, 0, s.rows, nullptr, kFileTypeCodebook, blockSizeX, blockSizeY);
    options.Start = &start.record;
  }
  Progress progress{callback, std::chrono::steady_clock::now()};
  options.Report = ReportProgress;
  options.Context = &progress;
  OwnedCodebook codebook;
  OwnedPartitioning partitioning;
  BorrowedSet set;
  std::int64_t errorSum = 0;
  bool saturated = false;
  long double mse = 0;
  {
    const LibraryCall call;
    SetThreadLimit(threads);
    Borrow(set, e, 0, e.rows, weights.data(), kFileTypeTrainingSet, blockSizeX, blockSizeY);
    set.record.BytesPerElement = bytesPerElement;
    set.record.Attribute1 = attributes[0];
    set.record.Attribute2 = attributes[1];
    set.record.Attribute3 = attributes[2];
    {
      const Joined joined(group ? &*group : nullptr);
      try {
        TrainCodebook(set.record, codebook.record, partitioning.record, options);
      } catch (const talivo::Error& error) {
        if (!group) throw;
        ShareTheError(*group, error);
      }
    }
    codebook.owned = partitioning.owned = true;
    const int d = e.dimension;
    for (int v = 0; v < set.record.CodebookSize; ++v) {
      const BOOKNODE& node = set.record.Book[v];
      const std::int64_t distance = VectorDistance(
          node.Vector, codebook.record.Book[partitioning.record.Map[v]].Vector, d, MAXDIST, 0);
      std::int64_t term;
      if (__builtin_mul_overflow(distance, std::int64_t{node.Freq}, &term) ||
          __builtin_add_overflow(errorSum, term, &errorSum))
        saturated = true;
    }
    mse = AverageErrorForSolutionMSE(set.record, codebook.record, partitioning.record);
  }
  IssueWarnings();
  const CODEBOOK& cb = codebook.record;
  const int d = e.dimension;
  py::array_t<std::int32_t> code(
      {static_cast<py::ssize_t>(cb.CodebookSize), static_cast<py::ssize_t>(d)});
  py::array_t<std::int32_t> freq(cb.CodebookSize);
  for (int i = 0; i < cb.CodebookSize; ++i) {
    std::copy(cb.Book[i].Vector, cb.Book[i].Vector + d,
              code.mutable_data() + static_cast<std::int64_t>(i) * d);
    freq.mutable_data()[i] = cb.Book[i].Freq;
  }
  py::array_t<std::int32_t> labels(partitioning.record.TSsize);
  std::copy(partitioning.record.Map, partitioning.record.Map + partitioning.record.TSsize,
            labels.mutable_data());
  return py::make_tuple(code, freq, labels, saturated ? py::object(py::none()) : py::int_(errorSum),
                        static_cast<double>(mse), progress.iterations);
}

// The counted blocks outstanding, for the leak tests.
std::int64_t OutstandingBlocks() {
  const Bound bound;
  return talivo::OutstandingBlocks();
}

}  // namespace
}  // namespace talivo::python

PYBIND11_MODULE(_talivo, m) {
  using namespace talivo::python;
  m.doc() = "The TALIVO library on numpy arrays (use the package talivo).";
  // The default context too throws: no call of the module ends the
  // interpreter, even one made outside its contexts.
  talivo::SetErrorHandler(talivo::ThrowError);

  // The Python classes of the three kinds are the package's (talivo/_errors.py).
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const talivo::Error& error) {
      const char* name = error.Kind() == talivo::ErrorKind::File     ? "FileError"
                         : error.Kind() == talivo::ErrorKind::Memory ? "OutOfMemoryError"
                                                                     : "InputError";
      const py::object type = py::module_::import("talivo._errors").attr(name);
      // The programs' "ERROR: " says what the exception's class says already.
      std::string_view message = error.what();
      constexpr std::string_view kPrefix = "ERROR: ";
      if (message.starts_with(kPrefix)) message.remove_prefix(kPrefix.size());
      PyErr_SetString(type.ptr(), std::string(message).c_str());
    }
  });

  m.attr("version") = TALIVO_VERSION;
  m.def("read_vector_set", &ReadVectorSet);
  m.def("read_partitioning", &ReadPartitioningFile);
  m.def("write_vector_set", &WriteVectorSet);
  m.def("write_partitioning", &WritePartitioningFile);
  m.def("assign", &Assign);
  m.def("centroids", &Centroids);
  m.def("train", &Train);
  m.def("outstanding_blocks", &OutstandingBlocks);
  m.def("thread_limit", [] {
    const Bound bound;
    talivo::SetThreadLimit(0);
    return talivo::ThreadLimit();
  });
}
