#pragma once

// x raised to `exponent`, for 0 <= x <= 1 and 0 <= exponent <= 64 (what a
// profile's gamma formula asks): the exact power rounded to the nearest
// double (0^0 is 1). std::pow comes within a little more than half an ulp
// of it, so they differ at most by one ulp, and only a hair from halfway
// between two doubles. Its own, so that a program reading profiles need not
// load the maths library for one function: that costs a short command more
// than reading the profile does. Worked in double-double arithmetic (about
// 100 bits), so a power that a double holds exactly (0.5^2, 0.25^0.5)
// comes out exactly.
double power(double x, double exponent);
