/*
 * Gives the include in engine/engine.h a target: an empty, dependency-free type.
 */
#pragma once
struct MainFrame {};
