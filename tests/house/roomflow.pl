#!/usr/bin/perl
# roomflow.pl TABLE SRC: fails when a file under SRC includes ("room/...")
# a room that is not below its own in TABLE (docs/rooms.txt), or when a room
# or an included room has no row there. Files directly under SRC are the
# programs' entry points, above every room. Prints every such include, as
# FILE:LINE, and exits 1; exits 0 when the flow holds.
use strict;
use warnings;

@ARGV == 2 or die "usage: roomflow.pl ROOM-TABLE SOURCE-FOLDER\n";
my ($table, $source) = @ARGV;
$source =~ s{(?<=.)/+$}{};

my %level;
open my $rows, '<', $table or die "roomflow.pl: cannot read $table: $!\n";
while (<$rows>) {
    next if /^\s*(#|$)/;
    my ($level, $room) = split;
    die "roomflow.pl: $table:$.: a row is a level (a number) and a room\n"
        unless defined $room && $level =~ /^\d+$/;
    die "roomflow.pl: $table:$.: $room has two rows\n" if exists $level{$room};
    $level{$room} = $level;
}
close $rows;
die "roomflow.pl: $table names no room\n" unless %level;

my @wrong;
sub walk {
    my ($folder) = @_;
    opendir my $dir, $folder or die "roomflow.pl: cannot read $folder: $!\n";
    for my $name (sort grep { !/^\.\.?$/ } readdir $dir) {
        my $path = "$folder/$name";
        if (-d $path) { walk($path) }
        elsif ($name =~ /\.(h|hpp|c|cpp|cc|mm)$/) { check($path) }
    }
    closedir $dir;
}

sub check {
    my ($path) = @_;
    my $relative = substr($path, length($source) + 1);
    my ($room) = $relative =~ m{^([^/]+)/};
    if (defined $room && !exists $level{$room}) {
        push @wrong, "$relative: the room $room has no row in $table";
        return;
    }
    open my $file, '<', $path or die "roomflow.pl: cannot read $path: $!\n";
    while (<$file>) {
        next unless /^\s*#\s*include\s*"([^"\/]+)\//;
        my $included = $1;
        if (!exists $level{$included}) {
            push @wrong, "$relative:$.: includes $included/, which has no row in $table";
        } elsif (defined $room && $included ne $room && $level{$included} >= $level{$room}) {
            push @wrong, "$relative:$.: $room (level $level{$room}) includes $included (level $level{$included})";
        }
    }
    close $file;
}

walk($source);
if (@wrong) {
    print STDERR "includes against the flow of the rooms:\n";
    print STDERR "  $_\n" for @wrong;
    exit 1;
}
print "every include follows the flow of the rooms in $table\n";
exit 0;
