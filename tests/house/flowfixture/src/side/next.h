#pragma once

#include "low/plain.h"
#include <vector>
