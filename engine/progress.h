// How the engine reports a running split or join. The engine knows no window: the windowed
// program's progress window and the command line's progress bar implement this interface.
#pragma once

#include <cstdint>

namespace quellmar {

class IProgress {
public:
    virtual ~IProgress() = default;

    // Make the progress display visible. Called once per operation, before BeginProgress.
    virtual void ShowProgress() = 0;
    // A new operation that will take `total` steps.
    virtual void BeginProgress(std::int64_t total) = 0;
    // `n` more steps are done.
    virtual void StepProgress(std::int64_t n) = 0;
    // The operation is complete: the display shows the end.
    virtual void EndProgress() = 0;
    // Let pending user-interface events run; called after every buffer the engine copies.
    // An event handler run from here may call back into the engine.
    virtual void PumpEvents() = 0;
    // Payload bytes copied so far by the running operation. For displays that show bytes
    // and rates; optional.
    virtual void BytesCopied(std::uint64_t /*done*/) {}
};

} // namespace quellmar
