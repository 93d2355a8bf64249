#pragma once

#include "low/plain.h"
#include "side/next.h"
