#pragma once

// Fotavia builds with hidden symbols by default; this marks the types and symbols a host links against.
#define FOTAVIA_EXPORT __attribute__((visibility("default")))
