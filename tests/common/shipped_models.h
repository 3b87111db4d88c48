// The board model files shipped in models/ (MODELS_DIR, set for every test).
#pragma once
#include <string>

inline std::string shippedModelPath(const std::string& name) { return std::string(MODELS_DIR) + "/" + name; }
