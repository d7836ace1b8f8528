package com.zorvan.mapapi.bridge;

import java.awt.image.BufferedImage;
import java.io.File;
import java.util.Arrays;

import javax.imageio.ImageIO;

/**
 * RGB 565 frames as PNG a person can open, and their comparison with golden
 * PNGs. Each 565 value widens to one 888 colour (the high bits repeated), so
 * equal PNGs mean equal frames.
 */
final class Frames {
    private Frames() {}

    static int rgb(short px) {
        int v = px & 0xFFFF;
        int r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
    }

    static BufferedImage image(short[] frame, int w, int h) {
        BufferedImage img = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img.setRGB(x, y, rgb(frame[y * w + x]));
        return img;
    }

    /**
     * Writes the frame to out/name.png and compares it with golden/name.png;
     * with ZM_GOLDEN_UPDATE=1 the frame becomes the golden PNG instead.
     * Gives null on a match, else what differs.
     */
    static String compare(short[] frame, int w, int h, File golden, File out, String name) throws Exception {
        BufferedImage img = image(frame, w, h);
        out.mkdirs();
        ImageIO.write(img, "png", new File(out, name + ".png"));
        File g = new File(golden, name + ".png");
        if ("1".equals(System.getenv("ZM_GOLDEN_UPDATE"))) {
            golden.mkdirs();
            ImageIO.write(img, "png", g);
        }
        if (!g.exists()) return "no golden " + g;
        BufferedImage want = ImageIO.read(g);
        if (want.getWidth() != w || want.getHeight() != h)
            return "golden is " + want.getWidth() + " x " + want.getHeight();
        int diff = 0;
        StringBuilder where = new StringBuilder();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int wanted = want.getRGB(x, y) & 0xFFFFFF, got = rgb(frame[y * w + x]);
                if (wanted != got && diff++ < 8)
                    where.append(String.format(" (%d, %d) %06x for %06x", x, y, got, wanted));
            }
        }
        return diff == 0 ? null : diff + " pixels differ:" + where + "; see " + out;
    }

    /**
     * Where the frame differs from the plain map: every changed pixel lies in
     * one of the boxes {left, top, right, bottom}, and each box has at least
     * `least` of them.
     */
    static String changedOnlyIn(short[] plain, short[] frame, int w, int[][] boxes, int least) {
        int[] inBox = new int[boxes.length];
        int outside = 0, firstOutside = -1;
        for (int i = 0; i < frame.length; ++i) {
            if (frame[i] == plain[i]) continue;
            int x = i % w, y = i / w;
            boolean in = false;
            for (int b = 0; b < boxes.length; ++b) {
                if (x >= boxes[b][0] && x <= boxes[b][2] && y >= boxes[b][1] && y <= boxes[b][3]) {
                    inBox[b]++;
                    in = true;
                }
            }
            if (!in && outside++ == 0) firstOutside = i;
        }
        if (outside > 0) return outside + " changed pixels outside, first at (" + firstOutside % w + ", " + firstOutside / w + ")";
        for (int b = 0; b < boxes.length; ++b)
            if (inBox[b] < least) return "box " + b + " " + Arrays.toString(boxes[b]) + " has " + inBox[b] + " changed pixels";
        return null;
    }
}
