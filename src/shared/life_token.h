#pragma once

#include <memory>

namespace vostrel {

// The one way a coroutine learns, after an await, whether the object that started it still
// exists: the owner holds a LifeToken, the coroutine takes a watch before its first await and
// checks it after every await. Works for QObjects and plain classes alike, and costs one
// shared flag per owner.
class LifeToken {
public:
    class Watch {
    public:
        bool alive() const { return *_alive; }
        explicit operator bool() const { return alive(); }

    private:
        friend class LifeToken;
        explicit Watch(std::shared_ptr<const bool> alive)
            : _alive(std::move(alive)) {}
        std::shared_ptr<const bool> _alive;
    };

    LifeToken() = default;
    ~LifeToken() { *_alive = false; }
    LifeToken(const LifeToken&) = delete;
    LifeToken& operator=(const LifeToken&) = delete;

    Watch watch() const { return Watch(_alive); }
    // Ends every watch early, for an owner that is disposed before it is destroyed.
    void end() { *_alive = false; }

private:
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace vostrel
