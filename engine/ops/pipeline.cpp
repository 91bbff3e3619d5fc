/*
 * Runs consumers over a stream of fixed-size blocks held in a fixed pool of aligned buffers, and
 * feeds a copy's bytes into such a pipeline. Acquire takes a free buffer index; Submit queues it
 * on every lane and sets its user count to the number of lanes; each lane's thread consumes its
 * queue in order, and the last lane done with a block returns the buffer to the free list. One
 * mutex guards queues, counts and error, and one condition variable wakes both workers and a
 * waiting producer.
 */
#include "engine/ops/pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace quellmar {

namespace {

// The pipeline of a copy's observer: blocks of 1 MiB, eight of them (the copy's own buffer may be
// larger; its bytes are handed over in such blocks).
constexpr std::size_t kObserverBlock = 1 << 20;
constexpr std::size_t kObserverDepth = 8;

} // namespace

// A joinable std::thread that is destroyed ends the program, so the workers are stopped and joined
// here.
BlockPipeline::~BlockPipeline() {
    Abandon();
}

// Memory from the aligned operator new[] in Start must be freed with the same alignment.
void BlockPipeline::AlignedDelete::operator()(std::uint8_t* p) const {
    ::operator delete[](p, std::align_val_t{sys::kUnbufferedAlign});
}

int BlockPipeline::Start(std::size_t blockSize, std::size_t depth, Consumer consumer) {
    std::vector<Consumer> consumers;
    consumers.push_back(std::move(consumer));
    return Start(blockSize, depth, std::move(consumers));
}

int BlockPipeline::Start(std::size_t blockSize, std::size_t depth, std::vector<Consumer> consumers) {
    const bool someMissing =
        std::any_of(consumers.begin(), consumers.end(), [](const Consumer& c) { return !c; });
    // Existing lanes or buffers mean the pipeline was started already.
    if (blockSize == 0 || consumers.empty() || someMissing || !lanes_.empty() || !buffers_.empty()) {
        return EINVAL;
    }
    // At least two, so the producer can fill one buffer while another is consumed.
    depth = std::max<std::size_t>(depth, 2);
    try {
        for (std::size_t i = 0; i < depth; ++i) {
            buffers_.emplace_back(static_cast<std::uint8_t*>(
                ::operator new[](blockSize, std::align_val_t{sys::kUnbufferedAlign}, std::nothrow)));
            if (!buffers_.back()) {
                buffers_.clear();
                return ENOMEM;
            }
            free_.push_back(i);
        }
        users_.assign(depth, 0);
        for (Consumer& consumer : consumers) {
            lanes_.push_back(std::make_unique<Lane>());
            lanes_.back()->consumer = std::move(consumer);
        }
    } catch (const std::bad_alloc&) {
        buffers_.clear();
        lanes_.clear();
        free_.clear();
        return ENOMEM;
    }
    blockSize_ = blockSize;
    stopping_ = false;
    abandoned_ = false;
    error_ = 0;
    threaded_ = true;
    for (auto& lane : lanes_) {
        try {
            lane->worker = std::thread(&BlockPipeline::Run, this, std::ref(*lane));
        } catch (const std::system_error&) {
            // Not every thread: none, and Submit consumes each block itself.
            Stop(false);
            stopping_ = false;
            threaded_ = false;
            break;
        }
    }
    return 0;
}

std::uint8_t* BlockPipeline::Acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    current_ = free_.front();
    free_.pop_front();
    return buffers_[current_].get();
}

void BlockPipeline::Submit(std::size_t size) {
    std::unique_lock lock(mutex_);
    if (current_ == SIZE_MAX) {
        return; // no Acquire before it: nothing to hand over
    }
    // A size larger than the buffer is cut to BlockSize().
    const Block block{current_, std::min(size, blockSize_)};
    current_ = SIZE_MAX;
    if (!threaded_) {
        // The lock is released while consumers run because Consume locks the same mutex.
        lock.unlock();
        for (auto& lane : lanes_) {
            Consume(*lane, block);
        }
        lock.lock();
        free_.push_back(block.buffer);
        return;
    }
    // Every lane must see the block before the buffer goes back to the free list; Run counts this
    // down.
    users_[block.buffer] = lanes_.size();
    for (auto& lane : lanes_) {
        lane->queued.push_back(block);
    }
    changed_.notify_all();
}

int BlockPipeline::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void BlockPipeline::Consume(Lane& lane, const Block& block) {
    {
        std::lock_guard lock(mutex_);
        // After an error or Abandon a block is passed over unconsumed, but Run still gives its
        // buffer back.
        if (error_ != 0 || abandoned_) {
            return;
        }
    }
    int err = 0;
    // An exception leaving a worker thread would end the program, so it becomes the pipeline's
    // error instead.
    try {
        err = lane.consumer(buffers_[block.buffer].get(), block.size);
    } catch (const std::bad_alloc&) {
        err = ENOMEM;
    } catch (...) {
        err = EIO;
    }
    if (err != 0) {
        std::lock_guard lock(mutex_);
        // Only the first error is kept; later ones from other lanes are dropped.
        if (error_ == 0) {
            error_ = err;
        }
    }
}

void BlockPipeline::Run(Lane& lane) {
    for (;;) {
        Block block{};
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !lane.queued.empty() || stopping_; });
            // A lane ends only with an empty queue, so Finish lets every queued block be consumed
            // first.
            if (lane.queued.empty()) {
                return; // stopping, and nothing left
            }
            block = lane.queued.front();
            lane.queued.pop_front();
        }
        Consume(lane, block);
        std::lock_guard lock(mutex_);
        // notify_all wakes the producer in Acquire as well as the workers, since all wait on the
        // one condition variable.
        if (--users_[block.buffer] == 0) {
            free_.push_back(block.buffer);
            changed_.notify_all();
        }
    }
}

void BlockPipeline::Stop(bool abandon) {
    {
        std::lock_guard lock(mutex_);
        // Once abandoned, it stays abandoned even if Finish follows.
        abandoned_ = abandoned_ || abandon;
        stopping_ = true;
        changed_.notify_all();
    }
    for (auto& lane : lanes_) {
        if (lane->worker.joinable()) {
            lane->worker.join();
        }
    }
}

int BlockPipeline::Finish() {
    Stop(false);
    std::lock_guard lock(mutex_);
    return error_;
}

void BlockPipeline::Abandon() {
    Stop(true);
}

int PipelineObserver::Start(std::vector<BlockPipeline::Consumer> consumers) {
    return pipeline_.Start(kObserverBlock, kObserverDepth, std::move(consumers));
}

void PipelineObserver::Bytes(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        std::uint8_t* block = pipeline_.Acquire();
        // Data larger than a block goes in pieces: 2.5 MiB becomes blocks of 1, 1 and 0.5 MiB,
        // each Acquire waiting for a free buffer.
        const std::size_t n = std::min(size, pipeline_.BlockSize());
        std::memcpy(block, data, n);
        pipeline_.Submit(n);
        data += n;
        size -= n;
    }
}

} // namespace quellmar
