import java.io.BufferedReader;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.PrintStream;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

import org.kxml2.io.KXmlParser;
import org.kxml2.wap.WbxmlParser;
import org.kxml2.wap.WbxmlSerializer;
import org.kxml2.wap.syncml.SyncML;
import org.xmlpull.v1.XmlPullParser;

/**
 * A black-box WBXML peer over kXML2 for the tests and the benchmark.
 *
 *   encode dm|syncml IN.xml OUT.wbxml [IN OUT ...]   XML to WBXML
 *   events dm|syncml IN.wbxml OUT.txt [IN OUT ...]   the WBXML's events, one a line
 *   batch FILE                                        runs the lines "encode|events KIND IN OUT" of FILE
 *   bench dm|syncml                                   reads "FILE COUNT" lines on stdin,
 *                                                     parses FILE COUNT times, prints the nanoseconds
 *   wbench dm|syncml                                  reads "FILE COUNT" lines on stdin, reads the XML
 *                                                     FILE's events once, writes them as WBXML COUNT
 *                                                     times with WbxmlSerializer, prints the nanoseconds
 *
 * "dm" uses the SyncML 1.2 / MetInf / DM DDF code pages, "syncml" the SyncML 1.1 ones.
 */
public final class WbxmlPeer {
    private WbxmlPeer() {}

    static WbxmlParser parser(String kind) {
        return kind.equals("dm") ? SyncML.createDMParser() : SyncML.createParser();
    }

    static WbxmlSerializer serializer(String kind) {
        return kind.equals("dm") ? SyncML.createDMSerializer() : SyncML.createSerializer();
    }

    static void encode(String kind, String in, String out) throws Exception {
        KXmlParser xml = new KXmlParser();
        xml.setInput(new FileInputStream(in), "UTF-8");
        WbxmlSerializer w = serializer(kind);
        try (FileOutputStream os = new FileOutputStream(out)) {
            w.setOutput(os, "UTF-8");
            w.startDocument("UTF-8", null);
            for (int ev = xml.next(); ev != XmlPullParser.END_DOCUMENT; ev = xml.next()) {
                if (ev == XmlPullParser.START_TAG) {
                    w.startTag(null, xml.getName());
                } else if (ev == XmlPullParser.END_TAG) {
                    w.endTag(null, xml.getName());
                } else if (ev == XmlPullParser.TEXT) {
                    w.text(xml.getText());
                }
            }
            w.endDocument();
        }
    }

    static String esc(String s) {
        return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t");
    }

    static void events(String kind, byte[] bytes, Writer out) throws Exception {
        WbxmlParser p = parser(kind);
        p.setInput(new ByteArrayInputStream(bytes), null);
        for (int ev = p.next(); ev != XmlPullParser.END_DOCUMENT; ev = p.next()) {
            if (ev == XmlPullParser.START_TAG) {
                out.write("S " + p.getName() + "\n");
            } else if (ev == XmlPullParser.END_TAG) {
                out.write("E " + p.getName() + "\n");
            } else if (ev == XmlPullParser.TEXT) {
                out.write("T " + esc(p.getText()) + "\n");
            }
        }
    }

    // Pulls every event with the getters a SyncML reader uses.
    static long drain(String kind, byte[] bytes) throws Exception {
        WbxmlParser p = parser(kind);
        p.setInput(new ByteArrayInputStream(bytes), null);
        long sum = 0;
        for (int ev = p.next(); ev != XmlPullParser.END_DOCUMENT; ev = p.next()) {
            if (ev == XmlPullParser.START_TAG || ev == XmlPullParser.END_TAG) {
                sum += p.getName().length();
            } else if (ev == XmlPullParser.TEXT) {
                sum += p.getText().length();
            }
        }
        return sum;
    }

    // Start tags, end tags and texts of an XML file: {kind, name or text}.
    static List<String[]> xmlEvents(String in) throws Exception {
        KXmlParser xml = new KXmlParser();
        xml.setInput(new FileInputStream(in), "UTF-8");
        List<String[]> out = new ArrayList<>();
        for (int ev = xml.next(); ev != XmlPullParser.END_DOCUMENT; ev = xml.next()) {
            if (ev == XmlPullParser.START_TAG)
                out.add(new String[] {"S", xml.getName()});
            else if (ev == XmlPullParser.END_TAG)
                out.add(new String[] {"E", xml.getName()});
            else if (ev == XmlPullParser.TEXT && !xml.isWhitespace())
                out.add(new String[] {"T", xml.getText()});
        }
        return out;
    }

    static int serialize(String kind, List<String[]> events) throws Exception {
        ByteArrayOutputStream os = new ByteArrayOutputStream(8192);
        WbxmlSerializer w = serializer(kind);
        w.setOutput(os, "UTF-8");
        w.startDocument("UTF-8", null);
        for (String[] e : events) {
            if (e[0].charAt(0) == 'S')
                w.startTag(null, e[1]);
            else if (e[0].charAt(0) == 'E')
                w.endTag(null, e[1]);
            else
                w.text(e[1]);
        }
        w.endDocument();
        return os.size();
    }

    interface Batch {
        long once() throws Exception;
    }

    interface Loader {
        Batch load(String file) throws Exception;
    }

    // Answers each "FILE COUNT" line on stdin with the nanoseconds that COUNT
    // runs of the file's batch took; the file is loaded before the clock starts.
    static void serve(Loader loader) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        PrintStream out = new PrintStream(System.out, true, "UTF-8");
        out.println("READY");
        long sink = 0;
        for (String line = in.readLine(); line != null; line = in.readLine()) {
            String[] f = line.trim().split(" ");
            if (f.length != 2)
                break;
            Batch batch = loader.load(f[0]);
            int count = Integer.parseInt(f[1]);
            long t0 = System.nanoTime();
            for (int i = 0; i < count; ++i)
                sink += batch.once();
            out.println((System.nanoTime() - t0) + " " + (sink & 1));
        }
    }

    static void eventsToFile(String kind, String in, String out) throws Exception {
        try (Writer w = new OutputStreamWriter(new FileOutputStream(out), StandardCharsets.UTF_8)) {
            try {
                events(kind, Files.readAllBytes(Paths.get(in)), w);
            } catch (Exception e) {
                w.write("ERROR " + e.getClass().getSimpleName() + "\n");
            }
        }
    }

    public static void main(String[] args) throws Exception {
        String mode = args[0], kind = args.length > 1 ? args[1] : "";
        if (mode.equals("batch")) {
            for (String line : Files.readAllLines(Paths.get(args[1]), StandardCharsets.UTF_8)) {
                String[] f = line.split("\t");
                if (f.length != 4)
                    continue;
                if (f[0].equals("encode"))
                    encode(f[1], f[2], f[3]);
                else
                    eventsToFile(f[1], f[2], f[3]);
            }
        } else if (mode.equals("encode")) {
            for (int i = 2; i + 1 < args.length; i += 2)
                encode(kind, args[i], args[i + 1]);
        } else if (mode.equals("events")) {
            for (int i = 2; i + 1 < args.length; i += 2)
                eventsToFile(kind, args[i], args[i + 1]);
        } else if (mode.equals("wbench")) {
            serve(file -> {
                List<String[]> events = xmlEvents(file);
                return () -> serialize(kind, events);
            });
        } else if (mode.equals("bench")) {
            serve(file -> {
                byte[] bytes = Files.readAllBytes(Paths.get(file));
                return () -> drain(kind, bytes);
            });
        } else {
            throw new IOException("unknown mode " + mode);
        }
    }
}
