"""Speaking aloud, heard on a sound server of the test's own, and the transcript that the
headless program writes: a script sounds about as long as its words take, break silences it
at once, speech off is silence, the two characters' voices differ; without a sound server
one line tells it and the program goes on."""

import os
import signal
import time
import unittest

from sound_server import RATE, SoundServer, loud_windows, pitch, sounding_seconds
from tavik_env import WAIT, ProgramDir

SENTENCE = "The quick brown fox jumps over the lazy dog, and then it runs away into the forest."


class SpeechOnASoundServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sound = SoundServer()
        cls.addClassCleanup(cls.sound.close)

    def setUp(self):
        self.prog = ProgramDir()
        self.addCleanup(self.prog.cleanup)
        self.tavik = self.prog.start(env=self.sound.client_env())
        self.addCleanup(self.tavik.kill)
        self.tavik.started()

    def speak(self, script, settle=1.5):
        """Says the script and returns the recording from the say on, once the sound has
        ended (and `settle` seconds of silence have followed)."""
        self.sound.record()
        start = self.sound.recorded_samples()
        self.tavik.run("say '%s'" % script)
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            time.sleep(0.5)
            samples = self.sound.samples()
            loud = loud_windows(samples, start)
            if loud and len(samples) - loud[-1] > settle * RATE:
                return samples, start
        return self.sound.samples(), start

    def test_a_script_sounds_as_long_as_its_words_take_and_faster_at_a_higher_rate(self):
        self.assertEqual(self.tavik.run("speech 1", " -> Speak aloud: on.")[-1], b" -> Speak aloud: on.")
        samples, start = self.speak(SENTENCE)
        seconds = sounding_seconds(samples, start)
        # 17 words at 175 words a minute: some 6 s; espeak-ng's pauses at the comma and the end.
        self.assertGreater(seconds, 3.5)
        self.assertLess(seconds, 9.0)
        # Sound begins with the balloon, not after it: the script shows in some 4 s.
        first = loud_windows(samples, start)[0]
        self.assertLess((first - start) / RATE, 1.5)
        self.tavik.run("sv_speechrate 350")
        samples, start = self.speak(SENTENCE)
        self.assertLess(sounding_seconds(samples, start), seconds * 0.75)

    def speak_for_a_second(self):
        """Says the sentence and returns once it has sounded for a second: where the recording
        began and where it is now, in samples."""
        self.sound.record()
        start = self.sound.recorded_samples()
        self.tavik.run("say '%s'" % SENTENCE)
        deadline = time.monotonic() + WAIT
        while not loud_windows(self.sound.samples(), start) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(1.0)  # a second of speech before it is stopped
        return start, self.sound.recorded_samples()

    def test_break_silences_it_within_100_ms_and_a_new_script_replaces_it(self):
        self.tavik.run("speech 1")
        for stop in ("break", "say '<c,1>Other.'"):
            with self.subTest(stop):
                start, at = self.speak_for_a_second()
                self.tavik.send(stop)
                time.sleep(0.6 if stop == "break" else 3.0)
                samples = self.sound.samples()
                self.assertTrue(loud_windows(samples[:at], start), "speaking before the %s" % stop)
                after = loud_windows(samples, at)
                if stop == "break":
                    self.assertTrue(not after or (after[-1] + 160 - at) / RATE <= 0.1,
                                    "sound %.3f s after break" % ((after[-1] - at) / RATE if after else 0))
                else:
                    # The sentence ends at once; the new script is short.
                    self.assertLess(sounding_seconds(samples, at), 2.5)

    def test_quit_silences_it_at_once(self):
        self.tavik.run("speech 1")
        _, at = self.speak_for_a_second()
        self.assertEqual(self.tavik.quit(), 0)
        time.sleep(0.5)
        after = loud_windows(self.sound.samples(), at)
        self.assertTrue(not after or (after[-1] + 160 - at) / RATE <= 0.3,
                        "sound %.3f s after quit" % ((after[-1] - at) / RATE if after else 0))

    def test_speech_off_is_silence(self):
        self.assertEqual(self.tavik.run("sv_speech", " -> sv_speech is '0'")[-1], b" -> sv_speech is '0'")
        self.sound.record()
        start = self.sound.recorded_samples()
        self.tavik.run("say 'Nobody hears this.'")
        self.tavik.wait_for("Tavi: Nobody hears this.")
        time.sleep(1.0)
        self.assertEqual(loud_windows(self.sound.samples(), start), [])
        self.tavik.run("speech 1")
        self.tavik.run("speech 0", " -> Speak aloud: off.")
        self.tavik.run("say 'Nor this.'")
        self.tavik.wait_for("Tavi: Nor this.")
        time.sleep(1.0)
        self.assertEqual(loud_windows(self.sound.samples(), start), [])

    def test_the_two_characters_voices_differ(self):
        self.tavik.run("speech 1")
        samples, start = self.speak("Hello, how are you today?")
        tavi = pitch(samples, start)
        samples, start = self.speak("<c,1>Hello, how are you today?")
        kit = pitch(samples, start)
        # Kit's voice (en+f3) is higher than Tavi's (en+m3).
        self.assertGreater(kit, tavi * 1.2, (tavi, kit))
        # Both speak in one script: one after the other, the sound twice as long as one.
        samples, start = self.speak("<c,-1>Hello, how are you today?")
        both = sounding_seconds(samples, start)
        self.tavik.run("sv_speechvoice1 en+m3")
        samples, start = self.speak("<c,1>Hello, how are you today?")
        self.assertGreater(both, sounding_seconds(samples, start) * 1.6)
        self.assertLess(abs(pitch(samples, start) - tavi), tavi * 0.1)

    def test_a_bad_voice_is_told_once_and_the_old_one_kept(self):
        self.tavik.run("speech 1")
        self.speak("One.")
        self.tavik.run("sv_speechvoice0 no-such-voice")
        start = len(self.tavik.lines)
        samples, at = self.speak("Two.")
        self.assertTrue(loud_windows(samples, at), "Tavi still speaks")
        self.speak("Three.")
        told = [x for x in self.tavik.lines[start:] if x.startswith(b" -> Speech:")]
        self.assertEqual(told, [b" -> Speech: there is no voice 'no-such-voice'; Tavi keeps 'en+m3'."])


class SpeechOnAHungSoundServer(unittest.TestCase):
    def test_break_does_not_wait_for_it_and_quit_waits_two_seconds_at_most(self):
        sound = SoundServer()
        self.addCleanup(sound.close)
        prog = ProgramDir()
        self.addCleanup(prog.cleanup)
        tavik = prog.start(env=sound.client_env())
        self.addCleanup(tavik.kill)
        tavik.started()
        tavik.run("speech 1")
        sound.record()
        start = sound.recorded_samples()
        tavik.run("say '%s'" % SENTENCE)
        deadline = time.monotonic() + WAIT
        while not loud_windows(sound.samples(), start) and time.monotonic() < deadline:
            time.sleep(0.05)
        sound.stop_recording()
        os.kill(sound.daemon.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, sound.daemon.pid, signal.SIGCONT)
        time.sleep(0.5)
        self.assertEqual(tavik.run("break", " -> Broken.")[-1], b" -> Broken.")
        self.assertEqual(tavik.run("sc_version", " -> sc_version is '8'")[-1], b" -> sc_version is '8'")
        began = time.monotonic()
        self.assertEqual(tavik.quit(), 0)
        self.assertLess(time.monotonic() - began, 5.0)
        self.assertEqual(tavik.stderr(), b"tavik: the speech synthesizer did not stop within 2 s; left behind\n")


class SpeechWithoutASoundServer(unittest.TestCase):
    def test_one_line_tells_it_and_the_program_goes_on(self):
        prog = ProgramDir()
        self.addCleanup(prog.cleanup)
        missing = prog.path("no-sound-server")
        tavik = prog.start(env={"PULSE_SERVER": "unix:" + missing})
        self.addCleanup(tavik.kill)
        tavik.started()
        tavik.run("speech 1")
        tavik.run("say 'Hello.'")
        told = " -> Speech: cannot speak aloud: no sound server at '%s' (No such file or directory)." % missing
        tavik.wait_for(told)
        tavik.run("say '<c,1>Still here.'")
        tavik.wait_for("Kit: Still here.")
        self.assertEqual([x for x in tavik.lines if x.startswith(b" -> Speech:")], [told.encode()])
        self.assertEqual(tavik.quit(), 0)
        self.assertEqual(tavik.stderr(), b"")


class Transcript(unittest.TestCase):
    """Each script shown in full is one line per character on standard output (code page
    932, control bytes as '?'), and not in the log file."""

    def test_the_transcript_names_each_character(self):
        prog = ProgramDir(keep_autoexec=True)
        self.addCleanup(prog.cleanup)
        tavik = prog.start()
        self.addCleanup(tavik.kill)
        tavik.started()
        # The greeting of the shipped start file.
        greeting = tavik.wait_for("Tavi: Hi, I am Tavi. Right-click me for a menu.")
        self.assertEqual(tavik.wait_for("Kit: And I am Kit!", start=greeting), greeting + 1)
        start = len(tavik.lines)
        tavik.send("say '<c,1>\x82\xb1\x82\xf1<n>ok\x01<c,-1>both'".encode("latin-1"))
        at = tavik.wait_for("Kit: \x82\xb1\x82\xf1 ok?both".encode("latin-1"), start=start)
        self.assertEqual(tavik.wait_for("Tavi: both", start=at), at + 1)
        # A script cut off by break is never shown in full: no line.
        tavik.run("say 'cut off before the end'")
        tavik.run("break")
        tavik.run("say 'x'")
        tavik.wait_for("Tavi: x", start=at)
        self.assertNotIn(b"Tavi: cut off before the end", tavik.lines)
        self.assertEqual(tavik.quit(), 0)
        self.assertNotIn(b"Tavi: x", prog.log_lines())


if __name__ == "__main__":
    unittest.main()
