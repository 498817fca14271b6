#pragma once

// Fotavia's headers use C++20 (concepts, std::span, designated initialisers); every one of them includes
// this one first, so an older language level stops here with a message rather than deep inside them.
#if !defined(__cplusplus) || __cplusplus < 202002L
#error "Fotavia's headers need C++20 or later: compile the host with -std=c++20 (or a later standard)"
#endif

// Fotavia builds with hidden symbols by default; this marks the types and symbols a host links against.
#define FOTAVIA_EXPORT __attribute__((visibility("default")))
