// Work on a stream of blocks beside the thread that produces them: the copy of a split or a join
// reads each block and writes it on its own thread, while a worker thread hashes it and adds it to
// the recovery pieces, so that the hashing and the encoding cost no time of the copy's (given a
// second processor).
//
// The producer takes a buffer (Acquire), fills it, hands it over (Submit) and may go on reading
// from it (to write it out) until its next Acquire; the worker gives each block, in the order
// submitted, to the consumer, then returns the buffer. A fixed number of buffers of a fixed size
// bounds the memory. When no thread can be started, the consumer runs on the producer's thread
// inside Submit: slower, never wrong.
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

    // Allocates `depth` buffers (at least 2) of `blockSize` bytes and starts the worker. 0, EINVAL
    // (a size of 0, or running already), ENOMEM.
    int Start(std::size_t blockSize, std::size_t depth, Consumer consumer);
    // Whether the consumer runs on a thread of its own (false: inside Submit).
    bool Threaded() const { return worker_.joinable(); }
    std::size_t BlockSize() const { return blockSize_; }

    // The next buffer to fill (BlockSize() bytes); waits until the worker has given one back. Each
    // Acquire is followed by one Submit.
    std::uint8_t* Acquire();
    // Hands the buffer of the last Acquire, holding `size` bytes, to the worker.
    void Submit(std::size_t size);
    // The consumer's first error, 0 while it has none: a producer may stop early on one.
    int Error() const;
    // Waits until every block submitted has been consumed and ends the worker. The consumer's
    // first error, or 0.
    int Finish();
    // Ends the worker as soon as the block it works on is done, passing over those still waiting
    // (a producer that failed or was cancelled has no use for them).
    void Abandon();

private:
    struct Block {
        std::uint8_t* data;
        std::size_t size;
    };
    void Run();
    void Consume(const Block& block);

    std::size_t blockSize_ = 0;
    Consumer consumer_;
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
    std::thread worker_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint8_t*> free_;  // buffers the producer may take
    std::deque<Block> queued_;        // blocks the worker has yet to consume
    std::uint8_t* current_ = nullptr; // the buffer the producer holds
    bool stopping_ = false;           // no more blocks will come
    bool abandoned_ = false;          // pass over the blocks still queued
    int error_ = 0;
};

} // namespace quellmar
