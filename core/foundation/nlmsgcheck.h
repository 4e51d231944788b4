// Compile-time checking of message arguments.
//
// The repository compiler writes nlmsgsig.h: for each message of the
// repository source its number, severity and the arguments a caller passes,
// one letter each: i an int-sized integer, l a long-sized integer, d a
// double, s a string, p a pointer. A call with a literal message number
// goes through NL_CHECKED, which stands for "number, arguments..." and
// refuses to compile when the number is unknown or the arguments do not
// match:
//
//   nlprintf(NL_CHECKED(1823, className));
//   trNlsPrintf(TRACE_SRC, NL_CHECKED(21151, handle, incSize));
//
// The arguments are looked at only in an unevaluated operand, so each is
// still evaluated exactly once, by the call itself.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "nlmsgsig.h"

// The index of message number's entry in nlMsgSignatures, -1 when it has
// none. (An index rather than a pointer: some sanitizer builds cannot
// compare addresses in constant expressions.)
constexpr int nlFindSignature(unsigned number) {
  int index = 0;
  for (const nlMsgSignature &signature : nlMsgSignatures) {
    if (signature.number == number) return index;
    ++index;
  }
  return -1;
}

constexpr size_t nlSignatureLength(const char *args) {
  size_t length = 0;
  while (args[length] != '\0') ++length;
  return length;
}

// Whether an argument of type T (as passed, after decay) fits the letter.
template <typename T>
constexpr bool nlArgFits(char letter) {
  using U = std::remove_cv_t<T>;
  constexpr bool integer = std::is_integral_v<U> || std::is_enum_v<U>;
  switch (letter) {
    case 'i': return integer && sizeof(U) <= 4;
    case 'l': return integer && sizeof(U) == 8;
    case 'd': return std::is_same_v<U, double> || std::is_same_v<U, float>;
    case 's': return std::is_same_v<U, char *> || std::is_same_v<U, const char *>;
    case 'p': return std::is_pointer_v<U>;
    default: return false;
  }
}

template <typename... Args, size_t... I>
constexpr bool nlArgsFit(const char *args, std::index_sequence<I...>) {
  return (nlArgFits<Args>(args[I]) && ...);
}

// True when message Number exists and takes exactly Args.
template <unsigned Number, typename... Args>
constexpr bool nlMsgArgsMatch() {
  constexpr int index = nlFindSignature(Number);
  if constexpr (index < 0) {
    return false;
  } else if constexpr (nlSignatureLength(nlMsgSignatures[index].args) != sizeof...(Args)) {
    return false;
  } else {
    return nlArgsFit<Args...>(nlMsgSignatures[index].args, std::index_sequence_for<Args...>{});
  }
}

template <unsigned Number, typename... Args>
struct nlMsgArgCheck {
  static_assert(nlFindSignature(Number) >= 0, "message number is not in the repository source");
  static_assert(nlMsgArgsMatch<Number, Args...>(), "arguments do not match the message's inserts");
  using type = char;
};

// Never called: only its type is taken, inside sizeof.
template <unsigned Number, typename... Args>
typename nlMsgArgCheck<Number, Args...>::type nlCheckMsgArgs(Args...);

#define NL_CHECKED(number, ...) \
  (static_cast<void>(sizeof(nlCheckMsgArgs<(number)>(__VA_ARGS__))), (number)) __VA_OPT__(,) __VA_ARGS__
