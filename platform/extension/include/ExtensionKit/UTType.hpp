#pragma once

#include <string>

// Uniform type identifiers used by shares, and their conformance: a type conforms to itself and to
// every type above it ("public.file-url" → "public.url" → "public.data" → "public.item").
inline constexpr const char* kUTTypeItem = "public.item";
inline constexpr const char* kUTTypeData = "public.data";
inline constexpr const char* kUTTypeContent = "public.content";
inline constexpr const char* kUTTypeURL = "public.url";
inline constexpr const char* kUTTypeFileURL = "public.file-url";
inline constexpr const char* kUTTypeText = "public.text";
inline constexpr const char* kUTTypePlainText = "public.plain-text";
inline constexpr const char* kUTTypeAudio = "public.audio";

bool UTTypeConformsTo(const std::string& type, const std::string& conformsTo);
