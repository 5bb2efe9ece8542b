// The one way a step that can fail hands back what it made: its value, or
// the words that say why there is none. Those words are a whole line to print
// or a cause that the caller puts in its own line, as the step's contract
// says. A value that may simply be absent is a std::optional instead.
#ifndef CONNECT_RESULT_H_
#define CONNECT_RESULT_H_

#include <string>
#include <utility>
#include <variant>

namespace gateway {

// Why a step made no value.
struct Failure {
  std::string text;
};

// The value of a step that makes none, but can fail.
struct Ok {};

// A value of type T, or a Failure.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }

  // The value; only when ok().
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }

  // Why there is no value; only when !ok().
  const std::string& failure() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace gateway

#endif  // CONNECT_RESULT_H_
