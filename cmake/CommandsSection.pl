#!/usr/bin/perl
# Writes the COMMANDS section of the manual page, as a help2man include file,
# from the program's own help texts: every command named in "sorvanto --help"
# gets a subsection holding its "sorvanto COMMAND --help". The manual page can
# then say nothing the program does not.
#
#   perl CommandsSection.pl PROGRAM OUTPUT
#
# The help texts follow one layout, which is all this reads: a "Usage:" line,
# paragraphs of plain lines, and item lines indented by two spaces whose
# description starts after a gap of two or more spaces and may go on in lines
# indented further.
use strict;
use warnings;

my ($program, $output) = @ARGV;
die "usage: $0 PROGRAM OUTPUT\n" unless defined $output;
$ENV{LC_ALL} = 'C.UTF-8';

sub help_of {
  my @args = @_;
  open(my $pipe, '-|', $program, @args) or die "$0: cannot run $program: $!\n";
  local $/;
  my $text = <$pipe>;
  close($pipe) or die "$0: '$program @args' failed (status $?)\n";
  return $text;
}

# Text for roff: backslashes and hyphens escaped (a hyphen in an option must
# stay a plain minus to be copied from the page), and no line taken for a
# request.
sub esc {
  my ($text) = @_;
  $text =~ s/\\/\\e/g;
  $text =~ s/-/\\-/g;
  $text =~ s/^([.'])/\\&$1/;
  return $text;
}

sub to_roff {
  my ($help) = @_;
  my @lines = split /\n/, $help;
  my $usage = shift @lines;
  $usage =~ s/^Usage:\s*// or die "$0: a help text does not start with \"Usage:\": $usage\n";
  (my $heading = esc($usage)) =~ s/"/\\(dq/g;
  my $roff = ".SS \"$heading\"\n";
  my $state = 'gap';    # gap, text (a paragraph), item (an item list)
  for my $line (@lines) {
    if ($line =~ /^\s*$/) {
      $state = 'gap';
    } elsif ($line =~ /^  (\S(?:.*?\S)?)(?: {2,}(\S.*))?$/) {
      my ($tag, $description) = ($1, $2 // '');
      $roff .= ".TP\n\\fB" . esc($tag) . "\\fR\n";
      $roff .= esc($description) . "\n" if length $description;
      $state = 'item';
    } elsif ($line =~ /^\s+(\S.*)$/ && $state eq 'item') {
      $roff .= esc($1) . "\n";
    } else {
      (my $text = $line) =~ s/^\s+//;
      $roff .= ".PP\n" if $state ne 'text';
      $roff .= esc($text) . "\n";
      $state = 'text';
    }
  }
  return $roff;
}

my $main = help_of('--help');
my ($block) = $main =~ /^Commands:\n(.*?)(?:\n\n|\z)/ms
  or die "$0: no \"Commands:\" block in '$program --help'\n";
my @commands = grep { $_ ne 'help' } $block =~ /^  ([a-z][a-z-]*)(?=\s|$)/mg;
die "$0: no command found in '$program --help'\n" unless @commands;

my $section = "[COMMANDS]\n"
  . "Each command has its own help, shown by\n.BI \"sorvanto \" COMMAND \" \\-\\-help\"\n"
  . "and repeated here.\n";
$section .= to_roff(help_of($_, '--help')) for @commands;

open(my $out, '>', $output) or die "$0: cannot write $output: $!\n";
print $out $section;
close($out) or die "$0: cannot write $output: $!\n";
