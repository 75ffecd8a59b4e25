/*
 * Plays a counting ramp into ALSA's "default" the way a program would, and
 * says on standard output when it did what, for card_test.py to hold the
 * card's recording against.
 *
 *   card_writer [--seconds S] [--rate R] [--channels C] [--nonblock] [--mmap]
 *               [--pause-at S --pause-for S] [--never-stop] [--drop]
 *
 * Frame n of the ramp is 1000 + n % 30000 on the first channel and its
 * negation on the second, so every frame is told apart from silence and from
 * its neighbours. Hardware parameters: S16_LE, buffer about 200 ms, period
 * about 20 ms; the stream starts when the buffer is full. It writes a period
 * and a half at a time, so that writes straddle the end of the buffer. Writes
 * block unless --nonblock, which waits in poll(2) on the PCM's descriptors as
 * a sound server does; --mmap writes through mmap access. --pause-at stops writing after S seconds of audio for
 * --pause-for seconds, and an -EPIPE then is recovered from; --never-stop sets
 * the stop threshold to the boundary, as a program does that would rather
 * the stream kept running through an underrun. The end is a
 * drain, or with --drop a drop while the buffer is still full, and the close
 * 100 ms later.
 *
 * measure_from and measure_to bracket writes half a second into the stream
 * (after a pause, into the restarted one) up to the last; with what was
 * queued at each they give the pace the card took the audio at.
 *
 * Each line of output is a name and numbers; times are CLOCK_MONOTONIC ns,
 * and where a step is timed there are two, taken before and after it, so
 * that a reader can tell when it happened however the writer was scheduled.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <alsa/asoundlib.h>

struct options {
	double seconds;
	unsigned int rate;
	unsigned int channels;
	int nonblock;
	int mmap;
	int never_stop;
	double pause_at;
	double pause_for;
	int drop;
};

struct counts {
	long epipe;
	long eagain;
	long polls;
	long polls_without_pollout;
	long poll_timeouts;
	long eagain_after_pollout;
};

static long long now_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static int fail(const char *what, int err)
{
	fprintf(stderr, "card_writer: %s: %s\n", what, snd_strerror(err));
	return 1;
}

static int parse(int argc, char **argv, struct options *o)
{
	int i;

	*o = (struct options){.seconds = 3.0, .rate = 44100, .channels = 2, .pause_at = -1.0};
	for (i = 1; i < argc; i++) {
		const char *a = argv[i];
		const char *v = i + 1 < argc ? argv[i + 1] : NULL;
		if (!strcmp(a, "--nonblock"))
			o->nonblock = 1;
		else if (!strcmp(a, "--mmap"))
			o->mmap = 1;
		else if (!strcmp(a, "--never-stop"))
			o->never_stop = 1;
		else if (!strcmp(a, "--drop"))
			o->drop = 1;
		else if (v && !strcmp(a, "--seconds"))
			o->seconds = atof(argv[++i]);
		else if (v && !strcmp(a, "--rate"))
			o->rate = (unsigned int)atoi(argv[++i]);
		else if (v && !strcmp(a, "--channels"))
			o->channels = (unsigned int)atoi(argv[++i]);
		else if (v && !strcmp(a, "--pause-at"))
			o->pause_at = atof(argv[++i]);
		else if (v && !strcmp(a, "--pause-for"))
			o->pause_for = atof(argv[++i]);
		else {
			fprintf(stderr, "card_writer: what is %s?\n", a);
			return -1;
		}
	}
	return 0;
}

static int set_params(snd_pcm_t *pcm, const struct options *o, snd_pcm_uframes_t *period,
		      snd_pcm_uframes_t *buffer)
{
	snd_pcm_hw_params_t *hw;
	snd_pcm_sw_params_t *sw;
	snd_pcm_uframes_t boundary;
	unsigned int buffer_us = 200000, period_us = 20000;
	int err;

	snd_pcm_hw_params_alloca(&hw);
	snd_pcm_sw_params_alloca(&sw);
	if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
	    (err = snd_pcm_hw_params_set_access(pcm, hw, o->mmap ? SND_PCM_ACCESS_MMAP_INTERLEAVED
								: SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
	    (err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
	    (err = snd_pcm_hw_params_set_channels(pcm, hw, o->channels)) < 0 ||
	    (err = snd_pcm_hw_params_set_rate(pcm, hw, o->rate, 0)) < 0 ||
	    (err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, NULL)) < 0 ||
	    (err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, NULL)) < 0 ||
	    (err = snd_pcm_hw_params(pcm, hw)) < 0)
		return err;
	snd_pcm_hw_params_get_period_size(hw, period, NULL);
	snd_pcm_hw_params_get_buffer_size(hw, buffer);
	if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0 ||
	    (err = snd_pcm_sw_params_set_start_threshold(pcm, sw, *buffer)) < 0 ||
	    (err = snd_pcm_sw_params_set_avail_min(pcm, sw, *period)) < 0 ||
	    (err = snd_pcm_sw_params_get_boundary(sw, &boundary)) < 0 ||
	    (o->never_stop && (err = snd_pcm_sw_params_set_stop_threshold(pcm, sw, boundary)) < 0) ||
	    (err = snd_pcm_sw_params(pcm, sw)) < 0)
		return err;
	return 0;
}

static void fill_ramp(short *buf, long long first, snd_pcm_uframes_t frames, unsigned int channels)
{
	snd_pcm_uframes_t i;
	unsigned int ch;

	for (i = 0; i < frames; i++) {
		short v = (short)(1000 + (first + (long long)i) % 30000);
		for (ch = 0; ch < channels; ch++)
			buf[i * channels + ch] = ch ? (short)-v : v;
	}
}

/* Waits as a sound server's poll loop does; 1 when the PCM says POLLOUT. */
static int wait_for_room(snd_pcm_t *pcm, struct counts *n)
{
	struct pollfd fds[8];
	unsigned short revents = 0;
	int count = snd_pcm_poll_descriptors(pcm, fds, 8), r;

	if (count <= 0)
		return count < 0 ? count : -EIO;
	n->polls++;
	r = poll(fds, (nfds_t)count, 1000);
	if (r < 0)
		return -errno;
	if (r == 0) {
		n->poll_timeouts++;
		return 0;
	}
	r = snd_pcm_poll_descriptors_revents(pcm, fds, (unsigned int)count, &revents);
	if (r < 0)
		return r;
	if (!(revents & POLLOUT)) {
		n->polls_without_pollout++;
		return 0;
	}
	return 1;
}

/* NAME BEFORE AFTER WRITTEN DELAY: frames written so far and still queued. */
static void mark(const char *name, snd_pcm_t *pcm, long long written)
{
	snd_pcm_sframes_t delay = 0;
	long long before = now_ns(), after;

	if (snd_pcm_delay(pcm, &delay) < 0)
		delay = -1;
	after = now_ns();
	printf("%s %lld %lld %lld %ld\n", name, before, after, written, (long)delay);
	fflush(stdout);
}

int main(int argc, char **argv)
{
	struct options o;
	struct counts n = {0};
	snd_pcm_t *pcm;
	snd_pcm_uframes_t period, buffer, chunk;
	long long total, written = 0, opening, opened, measure_at, t;
	int err, paused = 0, restarted = 0, last_was_pollout = 0;
	short *buf;

	if (parse(argc, argv, &o) < 0)
		return 2;
	total = (long long)(o.seconds * o.rate);
	measure_at = (long long)(0.5 * o.rate);

	opening = now_ns();
	err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, o.nonblock ? SND_PCM_NONBLOCK : 0);
	opened = now_ns();
	if (err < 0)
		return fail("open", err);
	printf("opened %lld %lld\n", opening, opened);
	err = set_params(pcm, &o, &period, &buffer);
	if (err < 0)
		return fail("parameters", err);
	printf("params %lld %lu %lu\n", now_ns(), (unsigned long)period, (unsigned long)buffer);
	fflush(stdout);

	chunk = period * 3 / 2;
	buf = malloc(chunk * o.channels * sizeof(*buf));
	if (!buf)
		return 1;
	while (written < total) {
		snd_pcm_uframes_t frames = chunk;
		snd_pcm_sframes_t r;

		if (o.pause_at >= 0 && !paused && written >= (long long)(o.pause_at * o.rate)) {
			struct timespec pause = {(time_t)o.pause_for,
						 (long)((o.pause_for - (double)(time_t)o.pause_for) * 1e9)};
			mark("pause", pcm, written);
			nanosleep(&pause, NULL);
			printf("resume %lld\n", now_ns());
			paused = 1;
			/* Measure the writes' pace once the stream is going again. */
			measure_at = written + (long long)(0.5 * o.rate);
		}
		if ((long long)frames > total - written)
			frames = (snd_pcm_uframes_t)(total - written);
		fill_ramp(buf, written, frames, o.channels);
		r = o.mmap ? snd_pcm_mmap_writei(pcm, buf, frames) : snd_pcm_writei(pcm, buf, frames);
		if (r == -EAGAIN) {
			n.eagain++;
			if (last_was_pollout)
				n.eagain_after_pollout++;
			err = wait_for_room(pcm, &n);
			if (err < 0)
				return fail("poll", err);
			last_was_pollout = err;
			continue;
		}
		last_was_pollout = 0;
		if (r == -EPIPE) {
			n.epipe++;
			err = snd_pcm_recover(pcm, (int)r, 1);
			if (err < 0)
				return fail("recover", err);
			continue;
		}
		if (r < 0)
			return fail("write", (int)r);
		/* The stream runs again from the write that filled the buffer,
		 * or at once if the card ran on through the underrun. */
		if (paused && !restarted && snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING) {
			printf("restarted %lld\n", now_ns());
			restarted = 1;
		}
		if (written < measure_at && written + r >= measure_at)
			mark("measure_from", pcm, written + r);
		written += r;
	}
	mark("measure_to", pcm, written);
	if (!o.drop) {
		snd_pcm_nonblock(pcm, 0);
		err = snd_pcm_drain(pcm);
		if (err < 0)
			return fail("drain", err);
		printf("drained %lld\n", now_ns());
	}
	if (o.drop) {
		struct timespec settle = {0, 100000000};
		t = now_ns();
		snd_pcm_drop(pcm);
		printf("dropped %lld %lld\n", t, now_ns());
		nanosleep(&settle, NULL);
	}
	printf("counts %ld %ld %ld %ld %ld %ld\n", n.epipe, n.eagain, n.polls, n.polls_without_pollout,
	       n.poll_timeouts, n.eagain_after_pollout);
	fflush(stdout);
	t = now_ns();
	err = snd_pcm_close(pcm);
	printf("closed %lld %lld\n", t, now_ns());
	free(buf);
	return err < 0 ? fail("close", err) : 0;
}
