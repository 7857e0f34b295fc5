#!/usr/bin/perl
# Prints "file<TAB>word" for each word that stands in a command's place in the shell scripts
# given: at a line's start, after | ; & ( $( then do else exec sudo env ! or timeout N, past any
# VAR=value before it. Skips comments, here-documents, quoted text without $( and arithmetic,
# array assignments, paths (scripts/x.sh), case labels and the functions that any of the scripts defines.
# A reading for scripts/deps.sh --check, not a shell parser.
use strict;
use warnings;

my (%funcs, %text);
for my $file (@ARGV) {
    open(my $fh, '<', $file) or die "$file: $!\n";
    my @lines = <$fh>;
    $text{$file} = \@lines;
    for (@lines) { $funcs{$1} = 1 if /^\s*([A-Za-z_][\w-]*)\s*\(\)/; }
}
for my $file (@ARGV) {
    my $heredoc;
    for my $line (@{ $text{$file} }) {
        if (defined $heredoc) {
            undef $heredoc if $line =~ /^\s*\Q$heredoc\E\s*$/;
            next;
        }
        $heredoc = $1 if $line =~ /<<-?\s*['"]?([A-Za-z_]\w*)/;
        $line =~ s/(^|\s)#.*$//;
        $line =~ s/'[^']*'/''/g;
        $line =~ s/\$\(\([^()]*(\([^()]*\)[^()]*)*\)\)/0/g;
        $line =~ s/"(?:[^"\\\$]|\\.|\$(?!\())*"/""/g;
        $line =~ s/\b\w+\+?=\([^)]*\)//g;
        while ($line =~ /(?:^|[|;&]|\$\(|(?<![=\w])\(|\b(?:then|do|else|exec|sudo|env|!)\s|\btimeout(?:\s+-\w+)*\s+\d+[smh]?\s)\s*((?:\w+=[^\s(]*\s+)*)([A-Za-z_][\w.+-]*)(?![\w.+-]*(?:\[[^\]]*\])?(?:\+?=|\/|\)))/g) {
            print "$file\t$2\n" unless $funcs{$2};
        }
    }
}
