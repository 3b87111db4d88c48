#pragma once
#include <wx/frame.h>
