// A whole file read back for a test: as text, or as bytes. Empty when it cannot be read.
#pragma once
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
  const std::string text = readWhole(path);
  return {text.begin(), text.end()};
}
