package com.zorvan.mapapi.bridge;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.StandardCopyOption;

/**
 * A map test's module directory with the engine's default styles and marker
 * images in it (the build's copy named by ZM_MAP_RES), as an application
 * ships them beside the engine; without them no search result, route or
 * marker is drawn.
 */
final class ModuleDir {
    private ModuleDir() {}

    /** Gives the engine root/module, prepared, as its module directory. */
    static void attach(com.zorvan.mapapi.Mj mj, File root) throws IOException {
        com.zorvan.mapapi.Mj.DeviceInfo info = new com.zorvan.mapapi.Mj.DeviceInfo();
        info.moduleDirectory = prepare(new File(root, "module")).getAbsolutePath();
        mj.setDeviceInfo(info);
    }

    static File prepare(File dir) throws IOException {
        String res = System.getenv("ZM_MAP_RES");
        File[] files = res == null ? null : new File(res).listFiles();
        if (files == null || files.length == 0) throw new IOException("no map resources in ZM_MAP_RES=" + res);
        if (!dir.isDirectory() && !dir.mkdirs()) throw new IOException("cannot make " + dir);
        for (File f : files)
            Files.copy(f.toPath(), new File(dir, f.getName()).toPath(), StandardCopyOption.REPLACE_EXISTING);
        return dir;
    }
}
