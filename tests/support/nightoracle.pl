#!/usr/bin/perl
# The tests' own account of the night light, worked out from the published
# white points in tests/data/whitepoints.tsv and from nothing of the
# program's:
#
#   nightoracle.pl whitepoint KELVIN
#       "RED GREEN BLUE", the white point at KELVIN (between two entries on
#       the straight line through them); exits 2 outside the table.
#   nightoracle.pl compose KELVIN|RED,GREEN,BLUE [--exact] <CURVES
#       CURVES is 256 lines "R G B" of 16-bit levels (what `gamvexctl
#       curves` prints). Prints the 256 lines of the calibration composed
#       with the temperature, temperature first and calibration last: entry
#       i of a channel is the calibration read at w * i / 255, linearly
#       between its entries, rounded to the nearest level; with --exact
#       unrounded, for a caller that allows either level at a tie.
use strict;
use warnings;
use File::Basename qw(dirname);

my $table = dirname(__FILE__) . '/../data/whitepoints.tsv';

sub usage { print STDERR "usage: nightoracle.pl whitepoint KELVIN | compose KELVIN|R,G,B [--exact]\n"; exit 64 }

sub published {
    my %entries;
    open my $rows, '<', $table or die "nightoracle.pl: cannot read $table: $!\n";
    while (<$rows>) {
        next if /^\s*(#|$)/;
        my ($kelvin, @point) = split;
        $entries{$kelvin} = \@point;
    }
    return \%entries;
}

sub white_point {
    my ($kelvin) = @_;
    my $entries = published();
    my @kelvins = sort { $a <=> $b } keys %$entries;
    return undef unless $kelvin =~ /^[0-9]+(\.[0-9]+)?$/ && $kelvin >= $kelvins[0] && $kelvin <= $kelvins[-1];
    my $below = $kelvins[0] + 100 * int(($kelvin - $kelvins[0]) / 100);
    my $low = $entries->{$below} or die "nightoracle.pl: no entry for $below K in $table\n";
    return [@$low] if $below == $kelvin;
    my $high = $entries->{$below + 100} or die "nightoracle.pl: no entry for " . ($below + 100) . " K in $table\n";
    my $fraction = ($kelvin - $below) / 100;
    return [map { $low->[$_] + ($high->[$_] - $low->[$_]) * $fraction } 0 .. 2];
}

my $command = shift // usage();
if ($command eq 'whitepoint') {
    my $point = white_point(shift // usage()) or exit 2;
    printf "%.17g %.17g %.17g\n", @$point;
    exit 0;
}
usage() unless $command eq 'compose';
my $temperature = shift // usage();
my $exact = @ARGV && $ARGV[0] eq '--exact';
my $w = $temperature =~ /,/ ? [split /,/, $temperature] : white_point($temperature);
die "nightoracle.pl: no white point for $temperature\n" unless $w && @$w == 3;
for (@$w) { die "nightoracle.pl: a factor lies within 0..1, not $_\n" unless $_ >= 0 && $_ <= 1 }

my @calibration;
while (<STDIN>) {
    my @levels = split;
    die "nightoracle.pl: a curves line is three levels: $_" unless @levels == 3;
    push @{$calibration[$_]}, $levels[$_] for 0 .. 2;
}
die "nightoracle.pl: 256 curves lines wanted\n" unless @calibration == 3 && @{$calibration[0]} == 256;

for my $i (0 .. 255) {
    my @out;
    for my $c (0 .. 2) {
        my $position = $w->[$c] * $i;
        my $below = int($position);
        my $value = $calibration[$c][$below];
        $value += ($calibration[$c][$below + 1] - $value) * ($position - $below) if $below < 255;
        push @out, $exact ? sprintf('%.6f', $value) : int($value + 0.5);
    }
    print "@out\n";
}
