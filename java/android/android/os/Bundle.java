package android.os;

import java.util.HashMap;
import java.util.Map;
import java.util.Set;

/**
 * Host stand-in for the platform's Bundle: a map from string keys to values.
 * Getters answer the platform's defaults (0, 0.0 or null) for a missing key or
 * a value of another type.
 */
public final class Bundle implements Parcelable {
    private final Map<String, Object> values = new HashMap<>();

    public Bundle() {
    }

    public void clear() {
        values.clear();
    }

    public int size() {
        return values.size();
    }

    public boolean isEmpty() {
        return values.isEmpty();
    }

    public boolean containsKey(String key) {
        return values.containsKey(key);
    }

    public void remove(String key) {
        values.remove(key);
    }

    public Set<String> keySet() {
        return values.keySet();
    }

    public Object get(String key) {
        return values.get(key);
    }

    private <T> T typed(String key, Class<T> type) {
        Object v = values.get(key);
        return type.isInstance(v) ? type.cast(v) : null;
    }

    public void putInt(String key, int value) {
        values.put(key, value);
    }

    public int getInt(String key) {
        return getInt(key, 0);
    }

    public int getInt(String key, int defaultValue) {
        Integer v = typed(key, Integer.class);
        return v == null ? defaultValue : v;
    }

    public void putFloat(String key, float value) {
        values.put(key, value);
    }

    public float getFloat(String key) {
        Float v = typed(key, Float.class);
        return v == null ? 0f : v;
    }

    public void putDouble(String key, double value) {
        values.put(key, value);
    }

    public double getDouble(String key) {
        Double v = typed(key, Double.class);
        return v == null ? 0.0 : v;
    }

    public void putString(String key, String value) {
        values.put(key, value);
    }

    public String getString(String key) {
        return typed(key, String.class);
    }

    public void putStringArray(String key, String[] value) {
        values.put(key, value);
    }

    public String[] getStringArray(String key) {
        return typed(key, String[].class);
    }

    public void putByteArray(String key, byte[] value) {
        values.put(key, value);
    }

    public byte[] getByteArray(String key) {
        return typed(key, byte[].class);
    }

    public void putIntArray(String key, int[] value) {
        values.put(key, value);
    }

    public int[] getIntArray(String key) {
        return typed(key, int[].class);
    }

    public void putFloatArray(String key, float[] value) {
        values.put(key, value);
    }

    public float[] getFloatArray(String key) {
        return typed(key, float[].class);
    }

    public void putDoubleArray(String key, double[] value) {
        values.put(key, value);
    }

    public double[] getDoubleArray(String key) {
        return typed(key, double[].class);
    }

    public void putParcelableArray(String key, Parcelable[] value) {
        values.put(key, value);
    }

    public Parcelable[] getParcelableArray(String key) {
        return typed(key, Parcelable[].class);
    }

    @Override
    public String toString() {
        return "Bundle" + values.keySet();
    }
}
