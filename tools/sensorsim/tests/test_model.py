"""The simulator's physical model: field and gravity follow the scripted
orientation, chip counts follow the mounting and the sensitivity bytes."""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import sensorsim  # noqa: E402


class Args:
    chip = "7163"
    seed = 1
    record = None


def make_sim(chip="7163"):
    a = Args()
    a.chip = chip
    return sensorsim.Sim(a)


class SceneTest(unittest.TestCase):
    def test_field_and_gravity_per_orientation(self):
        scene = sensorsim.Scene(1)
        cases = [
            # (azimuth, pitch, roll) -> device field (µT), device gravity (g)
            ((0, 0, 0), (0, 30, -40), (0, 0, 1)),
            ((90, 0, 0), (-30, 0, -40), (0, 0, 1)),
            ((180, 0, 0), (0, -30, -40), (0, 0, 1)),
            ((0, 90, 0), (0, -40, -30), (0, 1, 0)),
            ((0, 0, 90), (40, 30, 0), (-1, 0, 0)),
        ]
        for orient, field, grav in cases:
            with self.subTest(orient=orient):
                np.testing.assert_allclose(scene.field(orient), field, atol=1e-9)
                np.testing.assert_allclose(scene.gravity(orient), grav, atol=1e-9)

    def test_magnitudes_survive_any_orientation_and_offset_adds(self):
        scene = sensorsim.Scene(1)
        for orient in [(10, 20, 30), (-170, 45, -60), (359, -89, 179)]:
            self.assertAlmostEqual(np.linalg.norm(scene.field(orient)), 50.0)
            self.assertAlmostEqual(np.linalg.norm(scene.gravity(orient)), 1.0)
        scene.offset = np.array([5.0, -6.0, 7.0])
        np.testing.assert_allclose(scene.field((0, 0, 0)), (5, 24, -33), atol=1e-9)

    def test_script_interpolates_between_keys(self):
        scene = sensorsim.Scene(1)
        scene.keys = [(0.0, 0, 0, 0), (2.0, 90, 10, -20)]
        self.assertEqual(scene.orientation(1.0), (45.0, 5.0, -10.0))
        self.assertEqual(scene.orientation(5.0), (90, 10, -20))


class ChipTest(unittest.TestCase):
    def test_counts_follow_unit_sensitivity_and_range(self):
        sim = make_sim("7163")
        raw, over = sim.counts(np.array([6.0, -3.0, 0.0]), sixteen=False)
        self.assertEqual((raw, over), ([10, -5, 0], False))
        raw, over = sim.counts(np.array([6.0, -3.0, 0.0]), sixteen=True)
        self.assertEqual(raw, [40, -20, 0])
        sim.asa = [0, 128, 255]  # sensitivity factors 0.5, 1, 1.498
        raw, _ = sim.counts(np.array([6.0, 6.0, 6.0]), sixteen=False)
        self.assertEqual(raw, [20, 10, 7])
        raw, over = sim.counts(np.array([10000.0, 0, 0]), sixteen=False)
        self.assertEqual((raw[0], over), (8190, True))

    def test_layout_pattern_is_undone_by_the_daemon(self):
        # The daemons' axis patterns, written out as they turn (x, y, z).
        literal = {
            1: lambda x, y, z: (x, y, z), 2: lambda x, y, z: (y, -x, z),
            3: lambda x, y, z: (-x, -y, z), 4: lambda x, y, z: (-y, x, z),
            5: lambda x, y, z: (-x, y, -z), 6: lambda x, y, z: (y, x, -z),
            7: lambda x, y, z: (x, -y, -z), 8: lambda x, y, z: (-y, -x, -z),
        }
        cases = [("7163", [2, p, 1], p) for p in range(1, 9)] + \
                [("7175", [2, p, 1], p) for p in range(1, 9)] + \
                [("7175", [1, k, 1], (k + 3) % 8 + 1) for k in range(1, 9)]
        field = np.array([3.0, -6.0, 9.0])
        for chip, layout, pattern in cases:
            with self.subTest(chip=chip, layout=layout):
                sim = make_sim(chip)
                sim.layout = layout
                raw, _ = sim.counts(field, sixteen=False)
                back = np.array(literal[pattern](*raw), dtype=float)
                unit = 0.6 if chip == "7163" else 0.3
                np.testing.assert_allclose(back * unit, field, atol=unit)

    def test_self_test_field_only_with_astc(self):
        sim = make_sim("7175")
        sim.set_mode(8)
        plain = sim.pending[1]
        sim.regs[sensorsim.ASTC] = 0x40
        sim.set_mode(8)
        st = sim.pending[1]
        self.assertNotEqual(plain, st)
        self.assertEqual(list(np.frombuffer(st[1:7], "<i2")), [30, -20, -600])


class ReferenceTest(unittest.TestCase):
    def test_reported_angles_of_plain_attitudes(self):
        cases = [
            # attitude (azimuth, pitch, roll) -> reported (yaw, pitch, roll)
            ((30, 0, 0), (30, 0, 0)),
            ((0, 40, 0), (0, -40, 0)),   # top edge up: negative pitch
            ((0, 0, 30), (0, 0, -30)),   # right edge down: negative roll
            ((0, 150, 0), (0, -150, 0)),  # screen down: pitch runs on past 90
        ]
        for att, want in cases:
            with self.subTest(att=att):
                got = sensorsim.reported_angles(*att)
                for g, w in zip(got, want):
                    self.assertLess(abs((g - w + 180) % 360 - 180), 1e-6)


class HeadingsTest(unittest.TestCase):
    def test_heading_from_vectors_is_the_reported_yaw(self):
        scene = sensorsim.Scene(1)
        for att in [(0, 0, 0), (75, -30, 0), (200, 30, 15), (310, 60, -40), (123, 0, 170)]:
            with self.subTest(att=att):
                got = sensorsim.heading_from_vectors(scene.field(att), scene.gravity(att))
                self.assertLess(sensorsim.angle_error(got, sensorsim.reported_angles(*att)[0]), 1e-6)

    def test_script_holds_each_heading_at_each_pitch(self):
        keys, holds = sensorsim.headings_script(10, 3, [-30, 30], 90)
        self.assertEqual([(h["azimuth"], h["pitch"]) for h in holds],
                         [(a, p) for p in (-30, 30) for a in (0, 90, 180, 270)])
        scene = sensorsim.Scene(1)
        scene.keys = [tuple(k) for k in keys]
        for h in holds:
            self.assertAlmostEqual(h["to"] - h["from"], 3.0)
            for t in (h["from"], (h["from"] + h["to"]) / 2, h["to"]):
                self.assertEqual(tuple(scene.orientation(t)), (h["azimuth"], h["pitch"], 0.0))
        self.assertEqual(len(sensorsim.headings_script(10, 3, [0], 10, count=4)[1]), 4)


if __name__ == "__main__":
    unittest.main()
