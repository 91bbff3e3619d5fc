// Work on a stream of blocks beside the thread that produces them: the copy of a split or a join
// reads each block and writes it on its own thread, while workers hash it and add it to the
// recovery pieces, so that the hashing and the encoding cost no time of the copy's (given more
// than one processor).
//
// The producer takes a buffer (Acquire), fills it, hands it over (Submit) and may go on reading
// from it (to write it out) until its next Acquire. Each consumer has a thread of its own and sees
// every block, in the order submitted; a buffer is given back once every consumer is done with it.
// A fixed number of buffers of a fixed size bounds the memory. When the threads cannot be
// started, the consumers run on the producer's thread inside Submit: slower, never wrong.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/format/sha256.h"
#include "engine/platform/sysfile.h"

namespace quellmar {

class BlockPipeline {
public:
    // The worker's work on one block; a non-zero result (an errno value) stops the work: later
    // blocks are passed over and Finish() returns it.
    using Consumer = std::function<int(const std::uint8_t* data, std::size_t size)>;

    BlockPipeline() = default;
    // Abandons what is left (see Abandon).
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // Allocates `depth` buffers (at least 2) of `blockSize` bytes and starts a worker for each
    // consumer. 0, EINVAL (a size of 0, no consumer, or running already), ENOMEM.
    int Start(std::size_t blockSize, std::size_t depth, std::vector<Consumer> consumers);
    int Start(std::size_t blockSize, std::size_t depth, Consumer consumer);
    std::size_t BlockSize() const { return blockSize_; }

    // The next buffer to fill (BlockSize() bytes); waits until the worker has given one back. Each
    // Acquire is followed by one Submit.
    std::uint8_t* Acquire();
    // Hands the buffer of the last Acquire, holding `size` bytes, to the worker.
    void Submit(std::size_t size);
    // The consumer's first error, 0 while it has none: a producer may stop early on one.
    int Error() const;
    // Waits until every block submitted has been consumed and ends the workers. The consumers'
    // first error, or 0.
    int Finish();
    // Ends the workers as soon as the blocks they work on are done, passing over those still
    // waiting (a producer that failed or was cancelled has no use for them).
    void Abandon();

private:
    struct Block {
        std::size_t buffer; // its index in buffers_
        std::size_t size;
    };
    // A consumer, its worker and the blocks it has yet to see.
    struct Lane {
        Consumer consumer;
        std::thread worker;
        std::deque<Block> queued;
    };
    void Run(Lane& lane);
    void Consume(Lane& lane, const Block& block);
    void Stop(bool abandon);

    std::size_t blockSize_ = 0;
    // Aligned so that a read that bypasses the cache goes straight into them.
    struct AlignedDelete {
        void operator()(std::uint8_t* p) const;
    };
    std::vector<std::unique_ptr<std::uint8_t[], AlignedDelete>> buffers_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    bool threaded_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::size_t> free_;   // buffers the producer may take
    std::vector<std::size_t> users_; // per buffer: the consumers yet to see it
    std::size_t current_ = SIZE_MAX; // the buffer the producer holds
    bool stopping_ = false;          // no more blocks will come
    bool abandoned_ = false;         // pass over the blocks still queued
    int error_ = 0;
};

// A consumer that adds every block to `hash` (which must outlive the pipeline).
inline BlockPipeline::Consumer HashInto(Sha256& hash) {
    return [&hash](const std::uint8_t* data, std::size_t size) {
        hash.Update(data, size);
        return 0;
    };
}

// A copy's observer that shows the bytes to a pipeline's consumers: each Bytes() copies what the
// copy moved into the pipeline's buffers (a copy in memory costs a small part of a hash) and
// returns while the consumers work on it.
class PipelineObserver : public sys::Copier::Observer {
public:
    // The consumers, each on a thread of its own; see BlockPipeline::Start.
    int Start(std::vector<BlockPipeline::Consumer> consumers);
    void Bytes(const unsigned char* data, std::size_t size) override;
    // The consumers' first error so far, 0 while there is none.
    int Error() const { return pipeline_.Error(); }
    // Waits until the consumers have seen every byte; their first error, or 0.
    int Finish() { return pipeline_.Finish(); }

private:
    BlockPipeline pipeline_;
};

} // namespace quellmar
