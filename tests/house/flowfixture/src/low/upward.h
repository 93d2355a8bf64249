#pragma once

#include "low/plain.h"
#include "high/top.h"
