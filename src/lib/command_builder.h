#pragma once

// Building blocks of the command table (lib/command_table.cpp): argument
// declarations and the wrapper that reads them in order and runs the row's
// implementation.

#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "lib/answer_json.h"
#include "lib/command_args.h"
#include "lib/command_table.h"

namespace zelu {

// How an argument of each kind is read; `type` is what the implementation
// receives.
template <ArgKind K>
struct ArgTraits;

template <>
struct ArgTraits<ArgKind::Text> {
  using type = std::string;
  static Result<type> read(InvokeMessage& call, std::string_view key) {
    return read_required_arg<type>(call, key, read_text_value);
  }
};

template <>
struct ArgTraits<ArgKind::OptionalText> {
  using type = std::optional<std::string>;
  static Result<type> read(InvokeMessage& call, std::string_view key) {
    return read_optional_arg<std::string>(call, key, read_text_value);
  }
};

template <>
struct ArgTraits<ArgKind::Boolean> {
  using type = bool;
  static Result<type> read(InvokeMessage& call, std::string_view key) {
    return read_required_arg<type>(call, key, read_bool_value);
  }
};

template <>
struct ArgTraits<ArgKind::I32> {
  using type = std::int32_t;
  static Result<type> read(InvokeMessage& call, std::string_view key) {
    return read_required_arg<type>(call, key, read_i32_value);
  }
};

template <>
struct ArgTraits<ArgKind::U32> {
  using type = std::uint32_t;
  static Result<type> read(InvokeMessage& call, std::string_view key) {
    return read_required_arg<type>(call, key, read_u32_value);
  }
};

template <>
struct ArgTraits<ArgKind::OptionalU32> {
  using type = std::optional<std::uint32_t>;
  static Result<type> read(InvokeMessage& call, std::string_view key) {
    return read_optional_arg<std::uint32_t>(call, key, read_u32_value);
  }
};

template <>
struct ArgTraits<ArgKind::JsonValue> {
  using type = nlohmann::json;
  static Result<type> read(InvokeMessage& call, std::string_view key) {
    return read_required_arg<type>(call, key, [](nlohmann::json& v) { return Result<type>(std::move(v)); });
  }
};

template <>
struct ArgTraits<ArgKind::TextList> {
  using type = std::vector<std::string>;
  static Result<type> read(InvokeMessage& call, std::string_view key) {
    return read_required_arg<type>(call, key, read_text_list_value);
  }
};

// One argument of a row: its key; the kind is part of the type.
template <ArgKind K>
struct Arg {
  std::string_view key;
};

template <ArgKind K>
constexpr Arg<K> arg(std::string_view key) {
  return Arg<K>{key};
}

namespace detail {

template <ArgKind K, class Value>
bool read_into(InvokeMessage& call, std::string_view key, std::optional<Value>& slot, std::string& fault) {
  Result<Value> value = ArgTraits<K>::read(call, key);
  if (!value) {
    fault = value.error();
    return false;
  }
  slot.emplace(std::move(value).value());
  return true;
}

}  // namespace detail

// A row of the table. `fn` is called as fn(AppState&, values...) with the
// values in the order of `args`; it returns a Result<T> or a plain value.
// The wrapper checks the handles, reads every argument in order and stops at
// the first fault (the implementation is then not called), and turns the
// outcome into the answer.
template <class Fn, ArgKind... K>
CommandSpec command(std::string_view name, CommandMode mode, CommandHandles handles, Fn fn,
                    Arg<K>... args) {
  std::array<std::string_view, sizeof...(K)> keys{args.key...};
  CommandSpec spec{name, mode, handles, {ArgSpec{args.key, K}...}, {}};
  spec.run = [fn = std::move(fn), keys, handles](AppState& state, InvokeMessage& call) -> Answer {
    if (handles == CommandHandles::AppAndDb && state.db == nullptr)
      return rejected_answer(state_not_managed_text(call.command));
    std::tuple<std::optional<typename ArgTraits<K>::type>...> values;
    std::string fault;
    bool all_read = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (detail::read_into<K>(call, keys[I], std::get<I>(values), fault) && ...);
    }(std::make_index_sequence<sizeof...(K)>{});
    if (!all_read) return rejected_answer(fault);
    return std::apply(
        [&](auto&... slot) { return to_answer(std::invoke(fn, state, std::move(*slot)...)); }, values);
  };
  return spec;
}

}  // namespace zelu
