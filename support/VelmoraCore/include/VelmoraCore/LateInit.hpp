#pragma once

#include "Foundation/FatalError.hpp"
#include "VelmoraCore/TypeName.hpp"

#include <concepts>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace VelmoraCore {

// Holder for a member that is assigned after its owner is built and before its first use. Reading it
// while empty is a programming error that stops the program, naming the held type. Once holding, it can
// be reassigned but never emptied again. A value type; no locking: the first write must happen before
// any read on another thread.
template <class T> class LateInit {
public:
    LateInit() = default;
    LateInit(T value) : storage_(std::move(value)) {} // NOLINT: implicit, as the member's own type
    LateInit(const char* text)
        requires std::same_as<T, std::string>
        : storage_(std::string(text))
    {
    }
    LateInit(char character)
        requires std::same_as<T, std::string>
        : storage_(std::string(1, character))
    {
    }

    // A copy of the held value; stops the program when empty.
    T wrappedValue() const
    {
        if (!storage_) {
            stopEmpty();
        }
        return *storage_;
    }
    // The held value in place, without a copy; stops the program when empty.
    const T& value() const
    {
        if (!storage_) {
            stopEmpty();
        }
        return *storage_;
    }
    const T* operator->() const { return &value(); }

    // Destroys the previously held value, if any, then holds `value`.
    void setWrappedValue(T value)
    {
        storage_.reset();
        storage_.emplace(std::move(value));
    }
    // Reads (stopping when empty), lets `change` edit the copy, then writes it back.
    template <class F>
        requires std::invocable<F, T&>
    void modifyWrappedValue(F&& change)
    {
        T value = wrappedValue();
        std::forward<F>(change)(value);
        setWrappedValue(std::move(value));
    }
    LateInit& operator=(T value)
    {
        setWrappedValue(std::move(value));
        return *this;
    }

    LateInit projectedValue() const { return *this; }
    bool isPresent() const { return storage_.has_value(); }
    bool isNotPresent() const { return !storage_.has_value(); }

    // A single value: null when empty, else the held value's own encoding. Encoder errors pass through.
    nlohmann::json encode() const
        requires requires(const T& v, nlohmann::json& j) { nlohmann::to_json(j, v); }
    {
        return storage_ ? nlohmann::json(*storage_) : nlohmann::json(nullptr);
    }
    // Null gives an empty holder; anything else must decode as T (nlohmann's exceptions pass through).
    static LateInit decode(const nlohmann::json& single)
        requires requires(const nlohmann::json& j) { j.template get<T>(); }
    {
        if (single.is_null()) {
            return LateInit();
        }
        return LateInit(single.template get<T>());
    }

    friend bool operator==(const LateInit& a, const LateInit& b)
        requires std::equality_comparable<T>
    {
        if (!a.storage_ || !b.storage_) {
            return !a.storage_ && !b.storage_;
        }
        return *a.storage_ == *b.storage_;
    }

private:
    [[noreturn]] static void stopEmpty()
    {
        std::string message = "Trying to access " + ShortTypeName<T>::value() + " before setting it.";
        vistello::fatalStop("Fatal error", message, "VelmoraCore/LateInit", 48);
    }

    std::optional<T> storage_;
};

// nlohmann's conversions, so a LateInit member encodes inside larger documents as its single value.
template <class T> void to_json(nlohmann::json& j, const LateInit<T>& holder)
{
    j = holder.encode();
}
template <class T> void from_json(const nlohmann::json& j, LateInit<T>& holder)
{
    holder = LateInit<T>::decode(j);
}

} // namespace VelmoraCore
