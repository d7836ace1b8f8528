package android.os;

/**
 * Host stand-in for the platform's Parcelable: the marker of objects that a
 * Bundle can carry in a Parcelable array.
 */
public interface Parcelable {
    /** Bit masks of special objects in the flattened form; 0 for plain ones. */
    default int describeContents() {
        return 0;
    }
}
