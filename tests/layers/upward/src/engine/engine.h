#pragma once
#include "window/main_frame.h"
