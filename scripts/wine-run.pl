#!/usr/bin/env perl
# Runs a Windows program under Wine: wine-run.pl WINE PROGRAM ARG...
#
# Wine 8 itself, now and then, fails to run a program to its end. Two forms
# were seen under parallel ctest: its Unix process died of SIGSEGV as a
# program exited, after the program had printed its result (here, about once
# in a thousand runs); and in CI a test ended after 0.03 s with a failing
# status and no output at all (a death by signal would have shown one).
# Each of these, and only these, is reported and retried once:
#   - Wine's process died of a signal;
#   - it ended with a failing status and the program wrote nothing (Wine's
#     own "xxxx:err:..." lines aside).
# Every other outcome passes on unchanged: the program's exit status, and a
# crash of the program (Wine reports that as an ordinary exit with the
# Windows exception code). The programs of this build say why when they
# fail, so a failure with no output is Wine's; one that repeats fails the
# test all the same.
#
# The program's output is passed on as it comes, stdout to stdout and stderr
# to stderr (one stream, in order, when both are the same file), and the run
# ends when Wine's process does: a Wine server or Windows service that it
# started keeps the pipes open for longer and is not waited for. A shell sees
# a death by signal N and an exit with status 128+N alike, and a Windows
# exception code can end in such a byte (0xC0000094, say), so the program is
# run and waited for here, in Perl (Debian's perl-base, on every Debian and
# Ubuntu system), whose $? tells the two apart.
#
# Wine's error channel stays on (the build's WINEDEBUG turns off only its
# fixme messages), so that when Wine cannot load a program its reason shows.
#
# Wine makes its prefix (WINEPREFIX) on its first run there, which takes some
# seconds; two first runs at once race, and one of them fails before its
# program starts. So a run that finds no finished prefix (Wine writes its
# .update-timestamp last) takes a lock beside it (WINEPREFIX.lock) and, if
# the prefix is still not there once it holds the lock, has Wine make it
# with a run of its own command interpreter; runs that started meanwhile
# wait for the lock and then find the prefix made. Between runs Wine's
# server stays up for a few seconds after its last program ends, so runs
# that follow one another closely, as ctest's do, find it warm.
use strict;
use warnings;
use Fcntl qw(:flock);
use IPC::Open3 qw(open3);
use IO::Select;
use Symbol qw(gensym);
use POSIX qw(WNOHANG);

my $wine = shift @ARGV;
my $program = $ARGV[0];

sub ready_prefix {
    my $prefix = $ENV{WINEPREFIX};
    return if !defined $prefix || $prefix eq "" || -e "$prefix/.update-timestamp";
    my $lock_path = "$prefix.lock";
    open(my $lock, ">>", $lock_path)
        or die "wine-run: cannot open $lock_path to make the Wine prefix $prefix: $!\n";
    flock($lock, LOCK_EX) or die "wine-run: cannot lock $lock_path: $!\n";
    if (!-e "$prefix/.update-timestamp") {
        my $pid = fork();
        die "wine-run: cannot start Wine ($wine) to make the prefix $prefix: $!\n" if !defined $pid;
        if ($pid == 0) {
            open(STDIN, "<", "/dev/null");
            open(STDOUT, ">", "/dev/null");
            exec($wine, "cmd", "/c", "exit", "0") or POSIX::_exit(127);
        }
        waitpid($pid, 0);
        if ($? != 0 || !-e "$prefix/.update-timestamp") {
            print STDERR "wine-run: Wine ($wine) did not make its prefix $prefix"
                . " (wait status $?); remove that folder and run again\n";
            exit 1;
        }
    }
    close($lock);
}
# A line of Wine's own: thread id, class, channel ("0024:err:module:...").
my $wine_line = qr/^[0-9a-f]{4,8}:(?:err|fixme|warn|trace):/;
my @out_stat = stat STDOUT;
my @err_stat = stat STDERR;
my $merged = @out_stat && @err_stat
    && $out_stat[0] == $err_stat[0] && $out_stat[1] == $err_stat[1];

sub write_all {
    my ($fh, $data) = @_;
    while (length $data) {
        my $n = syswrite($fh, $data);
        if (!defined $n) {
            next if $!{EINTR};  # SIGCHLD, below, interrupts a blocked write
            return;
        }
        substr($data, 0, $n) = "";
    }
}

# Passes on what is ready on the given handles, noting whether the program
# itself wrote anything; a handle at its end is dropped.
my (%sink, %partial, $wrote, $select);
sub pass_on {
    for my $fh (@_) {
        my $fd = fileno($fh);
        my $n = sysread($fh, my $data, 65536);
        next if !defined $n && $!{EINTR};
        if (!$n) {
            $select->remove($fh);
            $wrote ||= length($partial{$fd}) && $partial{$fd} !~ $wine_line;
            next;
        }
        write_all($sink{$fd}, $data);
        my @lines = split /\n/, $partial{$fd} . $data, -1;
        $partial{$fd} = pop @lines;
        $wrote ||= grep { $_ !~ $wine_line } @lines;
    }
}

# Runs Wine once; returns its wait status and whether the program itself
# wrote anything. The run ends when Wine's process ends, with what it wrote
# passed on: a Wine server or Windows service that this run started holds
# the pipes open for longer, and is not waited for.
sub run_once {
    my $err = $merged ? undef : gensym;
    # open3 closes the stdin it hands over: hand it a copy, for a second run.
    my $in;
    open($in, "<&", \*STDIN) or open($in, "<", "/dev/null") or die "wine-run: no stdin: $!";
    my $out;
    my $pid = eval { open3("<&" . fileno($in), $out, $err, $wine, @ARGV) };
    if (!defined $pid) {
        print STDERR "wine-run: cannot start Wine ($wine): $@";
        exit 127;
    }
    %sink = (fileno($out) => \*STDOUT);
    $sink{fileno($err)} = \*STDERR if $err;
    %partial = map { $_ => "" } keys %sink;
    $wrote = 0;
    $select = IO::Select->new($out, $err ? $err : ());
    # SIGCHLD cuts a wait in select short when Wine ends.
    local $SIG{CHLD} = sub { };
    my $status;
    while ($select->count) {
        pass_on($select->can_read(0.25));
        next unless waitpid($pid, WNOHANG) == $pid;
        $status = $?;
        while ($select->count) {
            my @ready = $select->can_read(0);
            last unless @ready;
            pass_on(@ready);
        }
        last;
    }
    if (!defined $status) {
        waitpid($pid, 0);
        $status = $?;
    }
    return ($status, $wrote);
}

ready_prefix();
for my $attempt (1, 2) {
    my ($status, $wrote) = run_once();
    my $signal = $status & 127;
    my $code = $status >> 8;
    my $why;
    if ($signal) {
        $why = "Wine itself died of signal $signal";
    } elsif ($code != 0 && !$wrote) {
        $why = "Wine ended with status $code and the program wrote nothing";
    } else {
        exit $code;
    }
    if ($attempt == 1) {
        print STDERR "wine-run: $why running $program; running it once more\n";
    } else {
        print STDERR "wine-run: $why again running $program\n";
        exit($signal ? 128 + $signal : $code);
    }
}
