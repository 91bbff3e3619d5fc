#include "engine/ops/pipeline.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

namespace quellmar {

BlockPipeline::~BlockPipeline() {
    Abandon();
}

int BlockPipeline::Start(std::size_t blockSize, std::size_t depth, Consumer consumer) {
    if (blockSize == 0 || !consumer || worker_.joinable() || !buffers_.empty()) {
        return EINVAL;
    }
    depth = std::max<std::size_t>(depth, 2);
    try {
        for (std::size_t i = 0; i < depth; ++i) {
            buffers_.emplace_back(new (std::nothrow) std::uint8_t[blockSize]);
            if (!buffers_.back()) {
                buffers_.clear();
                return ENOMEM;
            }
            free_.push_back(buffers_.back().get());
        }
    } catch (const std::bad_alloc&) {
        buffers_.clear();
        free_.clear();
        return ENOMEM;
    }
    blockSize_ = blockSize;
    consumer_ = std::move(consumer);
    stopping_ = false;
    abandoned_ = false;
    error_ = 0;
    try {
        worker_ = std::thread(&BlockPipeline::Run, this);
    } catch (const std::system_error&) {
        // No thread: Submit consumes each block itself.
    }
    return 0;
}

std::uint8_t* BlockPipeline::Acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    current_ = free_.front();
    free_.pop_front();
    return current_;
}

void BlockPipeline::Submit(std::size_t size) {
    std::unique_lock lock(mutex_);
    if (current_ == nullptr) {
        return; // no Acquire before it: nothing to hand over
    }
    const Block block{current_, std::min(size, blockSize_)};
    current_ = nullptr;
    if (!worker_.joinable()) {
        lock.unlock();
        Consume(block);
        lock.lock();
        free_.push_back(block.data);
        return;
    }
    queued_.push_back(block);
    changed_.notify_all();
}

int BlockPipeline::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void BlockPipeline::Consume(const Block& block) {
    {
        std::lock_guard lock(mutex_);
        if (error_ != 0 || abandoned_) {
            return;
        }
    }
    int err = 0;
    try {
        err = consumer_(block.data, block.size);
    } catch (const std::bad_alloc&) {
        err = ENOMEM;
    } catch (...) {
        err = EIO;
    }
    if (err != 0) {
        std::lock_guard lock(mutex_);
        if (error_ == 0) {
            error_ = err;
        }
    }
}

void BlockPipeline::Run() {
    for (;;) {
        Block block{};
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
            if (queued_.empty()) {
                return; // stopping, and nothing left
            }
            block = queued_.front();
            queued_.pop_front();
        }
        Consume(block);
        std::lock_guard lock(mutex_);
        free_.push_back(block.data);
        changed_.notify_all();
    }
}

int BlockPipeline::Finish() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (worker_.joinable()) {
        worker_.join();
    }
    std::lock_guard lock(mutex_);
    return error_;
}

void BlockPipeline::Abandon() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        stopping_ = true;
        changed_.notify_all();
    }
    if (worker_.joinable()) {
        worker_.join();
    }
}

} // namespace quellmar
